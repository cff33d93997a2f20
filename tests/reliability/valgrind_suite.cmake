# Runs a gtest suite with every start of the program under test wrapped in
# valgrind's memcheck (through VEILGATE_TEST_WRAPPER, which child_process
# honours), and fails when the suite fails or any run of the program logged
# an error. Each run logs to its own file, so errors of a run that a test
# ended with SIGKILL are not lost.
#
#   cmake -DSUITE=<test executable> -DFILTER=<gtest filter> -DLOG_DIR=<dir>
#         -DVALGRIND=<valgrind> -P valgrind_suite.cmake
foreach(var SUITE FILTER LOG_DIR VALGRIND)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "valgrind_suite.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${LOG_DIR}")
file(MAKE_DIRECTORY "${LOG_DIR}")
# The wrapper's words are split at blanks; a backslash keeps one in a word.
foreach(var VALGRIND LOG_DIR)
  string(REPLACE "\\" "\\\\" escaped_${var} "${${var}}")
  string(REPLACE " " "\\ " escaped_${var} "${escaped_${var}}")
endforeach()
set(ENV{VEILGATE_TEST_WRAPPER}
    "${escaped_VALGRIND} --error-exitcode=99 --track-origins=yes -q --log-file=${escaped_LOG_DIR}/run.%p")
execute_process(COMMAND "${SUITE}" --gtest_filter=${FILTER} RESULT_VARIABLE suite_result)

file(GLOB logs "${LOG_DIR}/run.*")
list(LENGTH logs runs)
set(errors "")
foreach(log IN LISTS logs)
  file(READ "${log}" text)
  if(NOT text STREQUAL "")
    string(APPEND errors "${log}:\n${text}\n")
  endif()
endforeach()
if(runs EQUAL 0)
  message(FATAL_ERROR "the program never ran under valgrind")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "valgrind found errors:\n${errors}")
endif()
if(NOT suite_result EQUAL 0)
  message(FATAL_ERROR "the suite failed under valgrind (${suite_result})")
endif()
message(STATUS "${runs} runs of the program under memcheck, no errors")
