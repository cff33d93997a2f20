# Writes the manual page OUTPUT from SOURCE with VERSION in the header line
# (.TH) and BUG_REPORT_URL as the address under BUGS. Fails when either
# line is not where it is expected, rather than install a page that names
# a stale version or the wrong tracker.
#   cmake -DSOURCE=... -DOUTPUT=... -DVERSION=... -DBUG_REPORT_URL=... -P write_man_page.cmake
file(READ "${SOURCE}" page)
if(NOT page MATCHES "^\\.TH [^\n]* \"veilgate-emacs [^\"\n]*\"")
  message(FATAL_ERROR "${SOURCE}: the first line is not a .TH line naming \"veilgate-emacs VERSION\"")
endif()
string(REGEX REPLACE "^(\\.TH [^\n]*) \"veilgate-emacs [^\"\n]*\"" "\\1 \"veilgate-emacs ${VERSION}\""
       page "${page}")
if(NOT page MATCHES "\n\\.SH BUGS\n[^\n]*\n\\.UR [^\n]*\n")
  message(FATAL_ERROR "${SOURCE}: no .UR line with the tracker's address under .SH BUGS")
endif()
string(REGEX REPLACE "(\n\\.SH BUGS\n[^\n]*\n\\.UR )[^\n]*\n" "\\1${BUG_REPORT_URL}\n" page "${page}")
file(WRITE "${OUTPUT}.new" "${page}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
