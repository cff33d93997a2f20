# One CTest run of a fuzz target: first every committed reproducer once, then
# a fixed number of fuzzing runs from the seed corpus with a fixed seed. New
# inputs go to a scratch directory that starts empty, so the committed
# corpus is never written and every test run starts from the same inputs.
#
#   cmake -DFUZZER=... -DCORPUS=... -DREGRESSIONS=... -DDICT=... -DWORK=...
#         -DRUNS=... -P run_corpus.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus")

file(GLOB reproducers "${REGRESSIONS}/*")
if(reproducers)
  execute_process(COMMAND "${FUZZER}" -artifact_prefix=${WORK}/ ${reproducers}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "a reproducer in ${REGRESSIONS} fails again (status ${status})")
  endif()
endif()

execute_process(COMMAND "${FUZZER}" -runs=${RUNS} -seed=1 -close_fd_mask=2 -dict=${DICT}
                        -artifact_prefix=${WORK}/ "${WORK}/corpus" "${CORPUS}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fuzzing found a fault (status ${status}); the input is in ${WORK}")
endif()
