# The in-memory message model: messages, parts, header lists, addresses, boundary stack.
add_library(vellumora_message_model
  ${CMAKE_CURRENT_LIST_DIR}/string_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/header_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mime_boundary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/email_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message.cpp
)
target_include_directories(vellumora_message_model PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellumora_message_model PUBLIC vellumora_net)

vellumora_test(NAME message_model_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/header_list_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mime_boundary_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/email_address_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/message_test.cpp
  LIBS vellumora_message_model)

vellumora_fuzzer(NAME fuzz_addresses
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_addresses.cpp
  LIBS vellumora_message_model)
vellumora_fuzzer(NAME fuzz_header_folding
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_header_folding.cpp
  LIBS vellumora_message_model)
