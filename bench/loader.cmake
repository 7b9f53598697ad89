# Loading a generated corpus of stored messages (plain, quoted-printable, multipart with
# base64 attachments of two sizes), beside GMime 3 parsing and decoding the same files when
# it is installed. A plain program: bench_loader prints messages/s, MB/s and peak memory.
if(VELLUMORA_BENCH)
  add_executable(bench_loader ${CMAKE_CURRENT_LIST_DIR}/bench_loader.cpp)
  target_link_libraries(bench_loader PRIVATE vellumora_message_loader)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(GMIME QUIET IMPORTED_TARGET gmime-3.0)
  endif()
  if(GMIME_FOUND)
    target_compile_definitions(bench_loader PRIVATE VELLUMORA_WITH_GMIME=1)
    target_link_libraries(bench_loader PRIVATE PkgConfig::GMIME)
  endif()
endif()
