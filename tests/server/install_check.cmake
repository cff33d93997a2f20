# Installs the build into a staging root through DESTDIR, as packagers do,
# and checks that the program and its manual page land where a user looks.
#   cmake -DBUILD=<build dir> -DSTAGE=<empty dir> -DPAGE=<source page> -P install_check.cmake
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
set(ENV{DESTDIR} ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr/local
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}${err}")
endif()

set(program ${STAGE}/usr/local/bin/veilgate-emacs)
set(page ${STAGE}/usr/local/share/man/man1/veilgate-emacs.1)
foreach(file ${program} ${page})
  if(NOT EXISTS ${file})
    file(GLOB_RECURSE staged RELATIVE ${STAGE} ${STAGE}/*)
    message(FATAL_ERROR "not installed: ${file}\nstaged files: ${staged}")
  endif()
endforeach()
execute_process(COMMAND ${program} --version RESULT_VARIABLE status OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^veilgate-emacs ")
  message(FATAL_ERROR "the installed program does not run: ${status} ${version}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PAGE} ${page} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the installed page differs from ${PAGE}")
endif()
file(REMOVE_RECURSE ${STAGE})
