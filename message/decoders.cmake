# Transfer decoders: base64, quoted-printable, UUE, XXE and BinHex 4.0.
add_library(vellumora_decoders
  ${CMAKE_CURRENT_LIST_DIR}/transfer_decoders.cpp
)
target_include_directories(vellumora_decoders PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellumora_decoders PUBLIC vellumora_net)

vellumora_test(NAME transfer_decoders_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_decoders_test.cpp
  LIBS vellumora_decoders)

vellumora_fuzzer(NAME fuzz_transfer_decoders
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_transfer_decoders.cpp
  LIBS vellumora_decoders)
