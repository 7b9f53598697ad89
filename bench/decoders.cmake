# Transfer decoders fed the way the message loader feeds them: one 76-character line at a time.
vellumora_benchmark(NAME bench_decoders
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_decoders.cpp
  LIBS vellumora_decoders)
