# cmake -DPAGE=<file> -P CheckManPage.cmake: fails when man, with its warnings on, has anything
# to say about a manual page, as lintian does for an installed one.
if(NOT PAGE)
  message(FATAL_ERROR "no PAGE given")
endif()
find_program(MAN man REQUIRED)
set(ENV{LC_ALL} C.UTF-8)
set(ENV{MANWIDTH} 80)
set(ENV{MANROFFSEQ} "")
execute_process(COMMAND ${MAN} --warnings -E UTF-8 -l -Tutf8 -Z ${PAGE}
  OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: man reports (exit code ${result}):\n${warnings}")
endif()
