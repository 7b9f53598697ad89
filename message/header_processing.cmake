# Header processing: encoded words, priority, dates, and filling a message from its headers.
add_library(vellumora_header_processing
  ${CMAKE_CURRENT_LIST_DIR}/header_processing.cpp
)
target_include_directories(vellumora_header_processing PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellumora_header_processing PUBLIC vellumora_message_model vellumora_decoders)

vellumora_test(NAME header_processing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/header_processing_test.cpp
  LIBS vellumora_header_processing)

vellumora_fuzzer(NAME fuzz_encoded_words
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_encoded_words.cpp
  LIBS vellumora_header_processing)
vellumora_fuzzer(NAME fuzz_internet_date
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_internet_date.cpp
  LIBS vellumora_header_processing)
