# The IMAP protocol layer: tags, reply parsing, mailbox-name encoding, SELECT and FETCH line
# parsing. Nothing here touches a socket, so all of it is tested from strings and fuzzed.
add_library(vellumora_imap_protocol
  ${CMAKE_CURRENT_LIST_DIR}/imap_line_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imap_protocol_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imap_reply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imap_string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mailbox_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modified_utf7.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_util.cpp
)
target_include_directories(vellumora_imap_protocol PUBLIC ${PROJECT_SOURCE_DIR})

vellumora_test(NAME imap_protocol_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/imap_reply_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/imap_line_record_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/mailbox_status_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/imap_string_test.cpp
  LIBS vellumora_imap_protocol
)

vellumora_fuzzer(NAME fuzz_imap_reply
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_imap_reply.cpp
  LIBS vellumora_imap_protocol
)
vellumora_fuzzer(NAME fuzz_imap_fetch_line
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_imap_fetch_line.cpp
  LIBS vellumora_imap_protocol
)
