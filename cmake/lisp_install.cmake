# Installs the Emacs package, lisp/veilgate.el with lisp/veilgate-remote.el and
# lisp/veilgate-busy.el and lisp/veilgate-check.el
# (install component "lisp").
#
# By default it goes where Emacs looks for site-wide packages,
# ${CMAKE_INSTALL_DATADIR}/emacs/site-lisp/veilgate-emacs/, byte-compiled
# beside it when Emacs is found at build time (VEILGATE_BYTE_COMPILE=OFF
# installs the source alone). The byte-compiled file is written in a
# directory of its own in the build tree, so that it never meets the files
# of the package's tests under lisp/.
#
# VEILGATE_INSTALL_LISP=OFF installs none of it: the Debian packages
# (debian/) lay the package out with dh-elpa, which byte-compiles it at
# installation for each installed Emacs.
option(VEILGATE_BYTE_COMPILE "Install veilgate.elc beside veilgate.el when Emacs is found" ON)
set(veilgate_lisp_source "${PROJECT_SOURCE_DIR}/lisp/veilgate.el")
# Every file of the package; the first is the main file.
set(veilgate_lisp_sources "${veilgate_lisp_source}" "${PROJECT_SOURCE_DIR}/lisp/veilgate-remote.el"
                          "${PROJECT_SOURCE_DIR}/lisp/veilgate-busy.el"
                          "${PROJECT_SOURCE_DIR}/lisp/veilgate-check.el")
set(veilgate_lisp_names)
foreach(source IN LISTS veilgate_lisp_sources)
  get_filename_component(name "${source}" NAME_WE)
  list(APPEND veilgate_lisp_names "${name}")
endforeach()

if(NOT VEILGATE_INSTALL_LISP)
  message(STATUS "VEILGATE_INSTALL_LISP is off: the Emacs package is not installed")
  return()
endif()

if(VEILGATE_BYTE_COMPILE)
  find_program(EMACS_PROGRAM emacs DOC "Emacs used to byte-compile and test veilgate.el")
  if(EMACS_PROGRAM)
    execute_process(COMMAND "${EMACS_PROGRAM}" --version OUTPUT_VARIABLE emacs_version
                    RESULT_VARIABLE status ERROR_QUIET)
    string(REGEX MATCH "^[^\n]*" emacs_version "${emacs_version}")
    if(NOT status EQUAL 0 OR emacs_version STREQUAL "")
      set(emacs_version "version unknown")
    endif()
  endif()
endif()

set(VEILGATE_LISP_DESTINATION ${CMAKE_INSTALL_DATADIR}/emacs/site-lisp/veilgate-emacs)
set(veilgate_lisp_files ${veilgate_lisp_sources})
if(VEILGATE_BYTE_COMPILE)
  if(EMACS_PROGRAM)
    message(STATUS "veilgate.el is byte-compiled with ${EMACS_PROGRAM} (${emacs_version}) "
                   "and installed with veilgate.elc")
    set(site_lisp "${PROJECT_BINARY_DIR}/site-lisp")
    set(veilgate_elc_sources)
    set(veilgate_elc_files)
    foreach(name IN LISTS veilgate_lisp_names)
      list(APPEND veilgate_elc_sources "${site_lisp}/${name}.el")
      list(APPEND veilgate_elc_files "${site_lisp}/${name}.elc")
    endforeach()
    add_custom_command(
      OUTPUT ${veilgate_elc_files}
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${site_lisp}"
      COMMAND "${CMAKE_COMMAND}" -E copy ${veilgate_lisp_sources} "${site_lisp}/"
      COMMAND "${EMACS_PROGRAM}" -Q --batch -L "${site_lisp}" -f batch-byte-compile ${veilgate_elc_sources}
      DEPENDS ${veilgate_lisp_sources}
      COMMENT "Byte-compiling the Emacs package"
      VERBATIM)
    add_custom_target(veilgate_elc ALL DEPENDS ${veilgate_elc_files})
    list(APPEND veilgate_lisp_files ${veilgate_elc_files})
  else()
    message(STATUS "Emacs not found: veilgate.el is installed without byte-compiling it")
  endif()
else()
  message(STATUS "VEILGATE_BYTE_COMPILE is off: veilgate.el is installed without byte-compiling it")
endif()

install(FILES ${veilgate_lisp_files} DESTINATION ${VEILGATE_LISP_DESTINATION} COMPONENT lisp)
