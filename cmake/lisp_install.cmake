# Installs the Emacs package, lisp/veilgate.el and lisp/veilgate-remote.el, where Emacs looks for
# site-wide packages: ${CMAKE_INSTALL_DATADIR}/emacs/site-lisp/veilgate-emacs/.
# When Emacs is found at build time the package is byte-compiled beside it
# (VEILGATE_BYTE_COMPILE=OFF installs the source alone). The byte-compiled
# file is written in a directory of its own in the build tree, so that it
# never meets the files of the package's tests under lisp/.
option(VEILGATE_BYTE_COMPILE "Install veilgate.elc beside veilgate.el when Emacs is found" ON)
set(VEILGATE_LISP_DESTINATION ${CMAKE_INSTALL_DATADIR}/emacs/site-lisp/veilgate-emacs)
set(veilgate_lisp_files "${PROJECT_SOURCE_DIR}/lisp/veilgate.el"
                        "${PROJECT_SOURCE_DIR}/lisp/veilgate-remote.el")

if(VEILGATE_BYTE_COMPILE)
  find_program(EMACS_PROGRAM emacs DOC "Emacs used to byte-compile and test veilgate.el")
  if(EMACS_PROGRAM)
    set(site_lisp "${PROJECT_BINARY_DIR}/site-lisp")
    add_custom_command(
      OUTPUT "${site_lisp}/veilgate.elc" "${site_lisp}/veilgate-remote.elc"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${site_lisp}"
      COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/lisp/veilgate.el"
              "${PROJECT_SOURCE_DIR}/lisp/veilgate-remote.el" "${site_lisp}/"
      COMMAND "${EMACS_PROGRAM}" -Q --batch -L "${site_lisp}" -f batch-byte-compile
              "${site_lisp}/veilgate.el" "${site_lisp}/veilgate-remote.el"
      DEPENDS "${PROJECT_SOURCE_DIR}/lisp/veilgate.el" "${PROJECT_SOURCE_DIR}/lisp/veilgate-remote.el"
      COMMENT "Byte-compiling veilgate.el and veilgate-remote.el"
      VERBATIM)
    add_custom_target(veilgate_elc ALL
      DEPENDS "${site_lisp}/veilgate.elc" "${site_lisp}/veilgate-remote.elc")
    list(APPEND veilgate_lisp_files "${site_lisp}/veilgate.elc" "${site_lisp}/veilgate-remote.elc")
  else()
    message(STATUS "Emacs not found: veilgate.el is installed without byte-compiling it")
  endif()
endif()

install(FILES ${veilgate_lisp_files} DESTINATION ${VEILGATE_LISP_DESTINATION})
