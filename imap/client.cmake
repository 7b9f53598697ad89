# ImapClient: the IMAP conversation over a TCP connection, on top of the protocol layer.
add_library(vellumora_imap
  ${CMAKE_CURRENT_LIST_DIR}/imap_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imap_fetch.cpp
)
target_include_directories(vellumora_imap PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellumora_imap PUBLIC vellumora_imap_protocol vellumora_net vellumora_message_model)
if(TARGET vellumora_message_loader)
  target_link_libraries(vellumora_imap PUBLIC vellumora_message_loader)
else()
  # Until the loader is there, a fetched message cannot be loaded; the fetch tests wait too.
  target_compile_definitions(vellumora_imap PRIVATE VELLUMORA_IMAP_WITHOUT_LOADER)
endif()

# A scripted IMAP server on a loopback port, for conversations a real server will not have.
add_library(vellumora_test_imap_server
  ${CMAKE_CURRENT_LIST_DIR}/testing/scripted_imap_server.cpp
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
target_link_libraries(vellumora_test_dovecot PUBLIC Threads::Threads)

set(imap_client_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/imap_client_session_test.cpp
)
if(TARGET vellumora_message_loader)
  list(APPEND imap_client_tests ${CMAKE_CURRENT_LIST_DIR}/tests/imap_client_fetch_test.cpp)
endif()
vellumora_test(NAME imap_client_test
  SOURCES ${imap_client_tests}
  LIBS vellumora_imap vellumora_test_imap_server
)

set(imap_dovecot_tests ${CMAKE_CURRENT_LIST_DIR}/tests/imap_dovecot_session_test.cpp)
if(TARGET vellumora_message_loader)
  list(APPEND imap_dovecot_tests ${CMAKE_CURRENT_LIST_DIR}/tests/imap_dovecot_fetch_test.cpp)
endif()
vellumora_test(NAME imap_dovecot_test
  SOURCES ${imap_dovecot_tests}
  LIBS vellumora_imap vellumora_test_dovecot
  LABELS dovecot
)
