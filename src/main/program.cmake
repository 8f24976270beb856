# The shell's executable.
add_executable(korvo-construction main.cpp)
target_link_libraries(korvo-construction PRIVATE app_context korvo_router korvo_startup korvo_signin
  shell)
set_target_properties(korvo-construction PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
