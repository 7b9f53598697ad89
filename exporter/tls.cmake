# postrake over TLS against Dovecot: STARTTLS and implicit TLS on port 993, and certificates
# that must be refused.
add_library(vellumora_test_export_tls ${CMAKE_CURRENT_LIST_DIR}/tests/tls_setup.cpp)
target_include_directories(vellumora_test_export_tls PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellumora_test_export_tls PUBLIC vellumora_test_dovecot)

vellumora_test(NAME exporter_tls_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/export_tls_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/postrake_runner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/xml_check.cpp
  LIBS vellumora_test_export_tls vellumora_args_testing
  LABELS dovecot
)
add_dependencies(exporter_tls_test postrake)

# The Dovecot export set once more over STARTTLS, and over implicit TLS on port 993.
target_link_libraries(exporter_dovecot_test PRIVATE vellumora_test_export_tls)
foreach(mode starttls implicit)
  gtest_discover_tests(exporter_dovecot_test TEST_SUFFIX "/${mode}" DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 600 LABELS dovecot ENVIRONMENT VELLUMORA_EXPORT_TLS=${mode})
endforeach()
