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
# The one rule that writes the page belongs to this target alone: a second
# target depending on the same output would have make run the rule twice,
# at once, under -j.
install(FILES "${VEILGATE_MAN_PAGE}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
