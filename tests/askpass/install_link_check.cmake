# Installs the build into a staging root through DESTDIR, as packagers do,
# and checks the askpass name: a relative symbolic link beside the program,
# listed in the install manifest, that starts the askpass mode (which takes
# "--version" as its question, not as an option).
#   cmake -DBUILD=<build dir> -DSTAGE=<empty dir> -P install_link_check.cmake
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
set(ENV{DESTDIR} ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr/local
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}${err}")
endif()

set(link ${STAGE}/usr/local/bin/veilgate-emacs-askpass)
if(NOT IS_SYMLINK ${link})
  file(GLOB_RECURSE staged RELATIVE ${STAGE} ${STAGE}/*)
  message(FATAL_ERROR "not installed as a link: ${link}\nstaged files: ${staged}")
endif()
file(READ_SYMLINK ${link} target)
if(NOT target STREQUAL "veilgate-emacs")
  message(FATAL_ERROR "${link} points at ${target}, not at veilgate-emacs beside it")
endif()
file(READ ${BUILD}/install_manifest.txt manifest)
if(NOT manifest MATCHES "/usr/local/bin/veilgate-emacs-askpass")
  message(FATAL_ERROR "the link is not in the install manifest:\n${manifest}")
endif()

# With no Emacs to ask, the askpass mode fails with status 1 and prints
# nothing on stdout; the main mode would print its version.
file(MAKE_DIRECTORY ${STAGE}/no-emacs)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${STAGE}/no-emacs
                        XDG_STATE_HOME=${STAGE}/no-emacs ${link} --version
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT out STREQUAL "" OR NOT err MATCHES "stat: No such file")
  message(FATAL_ERROR "the installed link does not run the askpass mode: ${status} [${out}] [${err}]")
endif()
file(REMOVE_RECURSE ${STAGE})
