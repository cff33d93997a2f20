# Installs the build into a staging root through DESTDIR, as packagers do,
# checks that the program, its manual page, the Emacs package and the
# licence land where a user looks, then runs the uninstall target's removal
# and checks that nothing is left. The build's own install_manifest.txt (of
# a real install) is put back afterwards.
#   cmake -DBUILD=<build dir> -DSTAGE=<empty dir> -DPAGE=<page as built> -DELC=<0|1>
#         -DLISP=<0|1, whether the Emacs package is installed> -DSOURCE=<source dir>
#         -P install_check.cmake
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
set(manifest "${BUILD}/install_manifest.txt")
if(EXISTS "${manifest}")
  file(RENAME "${manifest}" "${manifest}.before-test")
endif()
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix /usr/local
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}${err}")
endif()

set(root "${STAGE}/usr/local")
set(program "${root}/bin/veilgate-emacs")
set(page "${root}/share/man/man1/veilgate-emacs.1")
set(lisp "${root}/share/emacs/site-lisp/veilgate-emacs")
set(expected "${program}" "${page}" "${root}/share/doc/veilgate-emacs/LICENSE")
set(copies "${PAGE}|${page}" "${SOURCE}/LICENSE|${root}/share/doc/veilgate-emacs/LICENSE")
if(LISP)
  list(APPEND expected "${lisp}/veilgate.el")
  list(APPEND copies "${SOURCE}/lisp/veilgate.el|${lisp}/veilgate.el")
  if(ELC)
    list(APPEND expected "${lisp}/veilgate.elc")
  endif()
elseif(EXISTS "${lisp}")
  message(FATAL_ERROR "${lisp} is installed, though VEILGATE_INSTALL_LISP is off")
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${file}")
    file(GLOB_RECURSE staged RELATIVE "${STAGE}" "${STAGE}/*")
    message(FATAL_ERROR "not installed: ${file}\nstaged files: ${staged}")
  endif()
endforeach()
execute_process(COMMAND "${program}" --version RESULT_VARIABLE status OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^veilgate-emacs ")
  message(FATAL_ERROR "the installed program does not run: ${status} ${version}")
endif()
foreach(pair IN LISTS copies)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${from}" "${to}" RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the installed ${to} differs from ${from}")
  endif()
endforeach()

# The uninstall target's script, on what this install listed.
execute_process(COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${manifest}
                        -P "${SOURCE}/cmake/uninstall_files.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB_RECURSE left RELATIVE "${STAGE}" "${STAGE}/*")
file(GLOB own_dirs "${root}/share/*/veilgate-emacs" "${root}/share/emacs/site-lisp/veilgate-emacs")
file(REMOVE "${manifest}")
if(EXISTS "${manifest}.before-test")
  file(RENAME "${manifest}.before-test" "${manifest}")
endif()
if(NOT status EQUAL 0 OR NOT left STREQUAL "" OR NOT own_dirs STREQUAL "")
  message(FATAL_ERROR "uninstall (status ${status}) left files ${left} and directories ${own_dirs}:\n${out}${err}")
endif()
file(REMOVE_RECURSE "${STAGE}")
