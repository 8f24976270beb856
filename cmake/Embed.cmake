# korvo_embed(<target> NAMESPACE <ns> NAME <constant> FILE <path> [BROTLI [BROTLI_QUALITY <q>]])
#
# Adds to <target> a generated source that defines
#   extern const std::string_view <ns>::<constant>;
# holding the bytes of FILE (Brotli-compressed at build time with BROTLI).
# Declare the constant in a header of the component that uses it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KORVO_BROTLI brotli)

function(korvo_embed target)
  cmake_parse_arguments(EMB "BROTLI" "NAMESPACE;NAME;FILE;BROTLI_QUALITY" "" ${ARGN})
  get_filename_component(input ${EMB_FILE} ABSOLUTE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(source ${input})
  if(EMB_BROTLI)
    if(NOT KORVO_BROTLI)
      message(FATAL_ERROR "the brotli command is needed to embed ${EMB_FILE}")
    endif()
    if(NOT EMB_BROTLI_QUALITY)
      set(EMB_BROTLI_QUALITY 11)
    endif()
    set(source ${out_dir}/${EMB_NAME}.br)
    add_custom_command(OUTPUT ${source}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${KORVO_BROTLI} -q ${EMB_BROTLI_QUALITY} --force --no-copy-stat -o ${source} ${input}
      DEPENDS ${input} VERBATIM)
  endif()
  set(cpp ${out_dir}/${EMB_NAME}.cpp)
  add_custom_command(OUTPUT ${cpp}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/embed.py
            --namespace ${EMB_NAMESPACE} --name ${EMB_NAME} ${source} ${cpp}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/scripts/embed.py VERBATIM)
  target_sources(${target} PRIVATE ${cpp})
endfunction()
