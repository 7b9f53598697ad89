# ImapClient: the IMAP conversation over a TCP connection, on top of the protocol layer.
add_library(vellumora_imap
  ${CMAKE_CURRENT_LIST_DIR}/imap_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imap_fetch.cpp
)
target_include_directories(vellumora_imap PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellumora_imap PUBLIC
  vellumora_imap_protocol vellumora_net vellumora_message_model vellumora_message_loader)

# A scripted IMAP server on a loopback port, for conversations a real server will not have.
add_library(vellumora_test_imap_server
  ${CMAKE_CURRENT_LIST_DIR}/testing/scripted_imap_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/loopback_listener.cpp
)
target_include_directories(vellumora_test_imap_server PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellumora_test_imap_server PUBLIC Threads::Threads)

# A private Dovecot on a loopback port, with Maildirs written by the test.
add_library(vellumora_test_dovecot
  ${CMAKE_CURRENT_LIST_DIR}/testing/dovecot_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/maildir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/recording_proxy.cpp
)
target_include_directories(vellumora_test_dovecot PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellumora_test_dovecot PUBLIC vellumora_test_imap_server Threads::Threads)

vellumora_test(NAME imap_client_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/imap_client_session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/imap_client_fetch_test.cpp
  LIBS vellumora_imap vellumora_test_imap_server
)

# Each test starts its own Dovecot on its own port, so they may run in parallel.
vellumora_test(NAME imap_dovecot_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/imap_dovecot_session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/imap_dovecot_fetch_test.cpp
  LIBS vellumora_imap vellumora_test_dovecot
  LABELS dovecot
)
