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
# The empty TMPDIR is a short one of the test's own, not one under the build
# tree: a package build's tree is deep, and the socket path under TMPDIR has
# at most 107 bytes, or the program refuses it before it looks for Emacs.
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(temp_root "$ENV{TMPDIR}")
else()
  set(temp_root /tmp)
endif()
string(RANDOM LENGTH 8 suffix)
set(no_emacs "${temp_root}/vg-askpass-${suffix}")
file(MAKE_DIRECTORY ${no_emacs})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${no_emacs}
                        XDG_STATE_HOME=${no_emacs} ${link} --version
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${no_emacs})
if(NOT status EQUAL 1 OR NOT out STREQUAL "" OR NOT err MATCHES "stat: No such file")
  message(FATAL_ERROR "the installed link does not run the askpass mode: ${status} [${out}] [${err}]")
endif()
file(REMOVE_RECURSE ${STAGE})
