# Small helpers shared by every folder's CMakeLists.txt.

# vellumora_test(NAME name SOURCES ... LIBS ... [LABELS ...] [ENV ...] [TIMEOUT seconds])
# Builds a GoogleTest binary and registers each of its tests with CTest (time limit 600 s per
# test unless TIMEOUT says otherwise).
function(vellumora_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    VELLUMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELLUMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT ${T_TIMEOUT} ${props})
endfunction()

# Builds every fuzz target at once: cmake --build <dir> --target fuzzers
if(VELLUMORA_FUZZ)
  add_custom_target(fuzzers)
endif()

# vellumora_fuzzer(NAME name SOURCES ... LIBS ... SEEDS folder...): a libFuzzer target, only
# with VELLUMORA_FUZZ. Its seed folders (relative to the calling folder) are replayed once as
# a CTest test labelled "fuzz", so that a seed that crashes turns the suite red.
function(vellumora_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT VELLUMORA_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${F_NAME})
  set(seeds "")
  foreach(folder IN LISTS F_SEEDS)
    list(APPEND seeds ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endforeach()
  # -runs=0 runs the seeds and stops before any fuzzing; the private TMPDIR keeps whatever a
  # target leaves behind out of the shared folder.
  add_test(NAME ${F_NAME}_seeds COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${CMAKE_CURRENT_BINARY_DIR}
    $<TARGET_FILE:${F_NAME}> -runs=0 ${seeds})
  set_tests_properties(${F_NAME}_seeds PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()

# vellumora_benchmark(NAME name SOURCES ... LIBS ...): a Google Benchmark program.
function(vellumora_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT VELLUMORA_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# vellumora_man_page(SOURCE page.1 COMPONENT component): a manual page of section 1, written
# in roff beside its program. It is compressed at build time as Debian wants it (gzip -9n:
# the best compression and no time stamp, so that the same page gives the same bytes) and
# installed with its program's component. A CTest test runs it through man with warnings on,
# so that a roff mistake fails the suite.
function(vellumora_man_page)
  cmake_parse_arguments(M "" "SOURCE;COMPONENT" "" ${ARGN})
  get_filename_component(page ${M_SOURCE} NAME)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${M_SOURCE})
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/man)
  add_custom_command(OUTPUT ${folder}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${folder}/${page}
    COMMAND gzip -9nf ${folder}/${page}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  add_custom_target(man_${page} ALL DEPENDS ${folder}/${page}.gz)
  install(FILES ${folder}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT ${M_COMPONENT})
  add_test(NAME man_page_${page}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${source} -P ${PROJECT_SOURCE_DIR}/cmake/CheckManPage.cmake)
endfunction()
