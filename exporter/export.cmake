# postrake's export: the document writer and the run that drives the IMAP client.
add_library(vellumora_exporter
  ${CMAKE_CURRENT_LIST_DIR}/export_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_run.cpp
)
target_include_directories(vellumora_exporter PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellumora_exporter
  PUBLIC vellumora_exporter_cmdline vellumora_message_model vellumora_net
  PRIVATE vellumora_imap)

# Every document the tests produce is checked against the schema with xmllint.
vellumora_test(NAME exporter_document_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/export_document_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/xml_check.cpp
  LIBS vellumora_exporter vellumora_args_testing
)

# The postrake program end to end: scripted servers for what a real server will not do, and
# a private Dovecot for the rest.
vellumora_test(NAME exporter_run_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/export_run_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/postrake_runner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/xml_check.cpp
  LIBS vellumora_args_testing vellumora_test_imap_server
)
add_dependencies(exporter_run_test postrake)

vellumora_test(NAME exporter_dovecot_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/export_dovecot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/postrake_runner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/xml_check.cpp
  LIBS vellumora_exporter vellumora_args_testing vellumora_test_dovecot
  LABELS dovecot
)
add_dependencies(exporter_dovecot_test postrake)
