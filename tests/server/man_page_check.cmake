# Fails when groff has anything to say about the manual page: with -ww every
# warning is on, and -z discards the formatted page itself.
#   cmake -DGROFF=<groff> -DPAGE=<page> -P man_page_check.cmake
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE} (status ${status}):\n${out}${err}")
endif()
