# The manual page as installed: the page of the source tree with the
# version of project() in its header and the issue tracker of
# VEILGATE_BUG_REPORT_URL (the address the help footer names) in BUGS.
set(VEILGATE_MAN_PAGE "${PROJECT_BINARY_DIR}/veilgate-emacs.1")
add_custom_command(
  OUTPUT "${VEILGATE_MAN_PAGE}"
  COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${PROJECT_SOURCE_DIR}/veilgate-emacs.1"
          "-DOUTPUT=${VEILGATE_MAN_PAGE}" "-DVERSION=${PROJECT_VERSION}"
          "-DBUG_REPORT_URL=${VEILGATE_BUG_REPORT_URL}"
          -P "${PROJECT_SOURCE_DIR}/cmake/write_man_page.cmake"
  DEPENDS "${PROJECT_SOURCE_DIR}/veilgate-emacs.1" "${PROJECT_SOURCE_DIR}/cmake/write_man_page.cmake"
  COMMENT "Writing the manual page"
  VERBATIM)
add_custom_target(veilgate_man_page ALL DEPENDS "${VEILGATE_MAN_PAGE}")
if(NOT VEILGATE_DEBIAN_PACKAGES)
  install(FILES "${VEILGATE_MAN_PAGE}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  return()
endif()

# As Debian installs manual pages: compressed, without a time stamp in the
# gzip header (so that two builds make the same file), and the askpass name
# as a link to the one page that describes both names.
find_program(VEILGATE_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT "${VEILGATE_MAN_PAGE}.gz" "${PROJECT_BINARY_DIR}/veilgate-emacs-askpass.1.gz"
  COMMAND "${VEILGATE_GZIP}" -9 -n -f -k "${VEILGATE_MAN_PAGE}"
  COMMAND "${CMAKE_COMMAND}" -E create_symlink veilgate-emacs.1.gz
          "${PROJECT_BINARY_DIR}/veilgate-emacs-askpass.1.gz"
  DEPENDS "${VEILGATE_MAN_PAGE}"
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(veilgate_man_page_gz ALL
  DEPENDS "${VEILGATE_MAN_PAGE}.gz" "${PROJECT_BINARY_DIR}/veilgate-emacs-askpass.1.gz")
install(FILES "${VEILGATE_MAN_PAGE}.gz" "${PROJECT_BINARY_DIR}/veilgate-emacs-askpass.1.gz"
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
