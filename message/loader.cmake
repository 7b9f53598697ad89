# Message loading: the stored-message line source, the part readers and the body parser.
add_library(vellumora_message_loader
  ${CMAKE_CURRENT_LIST_DIR}/message_stream_io_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_decoders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_loader.cpp
)
target_include_directories(vellumora_message_loader PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellumora_message_loader PUBLIC
  vellumora_message_model vellumora_decoders vellumora_header_processing vellumora_net)

vellumora_test(NAME message_loader_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/message_stream_io_handler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/message_decoders_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/message_loader_test.cpp
  LIBS vellumora_message_loader)

vellumora_fuzzer(NAME fuzz_load_message
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_load_message.cpp
  LIBS vellumora_message_loader)
