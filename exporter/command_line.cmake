# postrake's command line and the program itself.
add_library(vellumora_exporter_cmdline
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
)
target_include_directories(vellumora_exporter_cmdline PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellumora_exporter_cmdline PUBLIC vellumora_args)

add_executable(postrake ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(postrake PRIVATE vellumora_exporter_cmdline vellumora_exporter)

vellumora_test(NAME exporter_command_line_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/command_line_test.cpp
  LIBS vellumora_exporter_cmdline vellumora_args_testing
)
add_dependencies(exporter_command_line_test postrake)
