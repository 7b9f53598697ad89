# postrake's export: the document writer and the run that drives the IMAP client.
add_library(vellumora_exporter
  ${CMAKE_CURRENT_LIST_DIR}/export_document.cpp
)
target_include_directories(vellumora_exporter PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellumora_exporter PUBLIC vellumora_message_model vellumora_net)

# Every document the tests produce is checked against the schema with xmllint.
vellumora_test(NAME exporter_document_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/export_document_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/xml_check.cpp
  LIBS vellumora_exporter vellumora_args_testing
)
