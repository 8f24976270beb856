# korvo_add_child_folders([EXCEPT name...]): adds every child folder of the
# current source folder that holds a CMakeLists.txt, in name order.
function(korvo_add_child_folders)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "EXCEPT")
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *)
  foreach(child ${children})
    if(NOT child IN_LIST arg_EXCEPT AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
