# TLS for the client: the STARTTLS decision from the server's capabilities, and the upgrade
# itself (net::TlsTransport).
target_sources(vellumora_imap PRIVATE ${CMAKE_CURRENT_LIST_DIR}/capabilities.cpp)

vellumora_test(NAME imap_tls_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/capabilities_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/imap_tls_session_test.cpp
  LIBS vellumora_imap vellumora_test_imap_server
)

# Self-signed certificates for TLS tests, and the client over TLS against Dovecot.
target_sources(vellumora_test_dovecot PRIVATE ${CMAKE_CURRENT_LIST_DIR}/testing/test_certificate.cpp)

vellumora_test(NAME imap_dovecot_tls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/imap_dovecot_tls_test.cpp
  LIBS vellumora_imap vellumora_test_dovecot
  LABELS dovecot
)
