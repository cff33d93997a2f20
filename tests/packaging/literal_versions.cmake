# Fails when a version written out literally in the tree differs from the
# version of project(): the Version (and Package-Version, if any) header of
# veilgate.el, which package.el reads as it stands, and the header line of
# the manual page in the source tree (the installed page gets the version
# written in at build time, but `man ./veilgate-emacs.1` shows this one),
# the newest entry of the Debian packages' changelog, and the
# :package-version of every option in the Lisp files, which may name no
# version later than the package's own (Customize lists an option as new
# in the version it names).
#   cmake -DVERSION=<project version> -DLISP=<veilgate.el> -DLISP_FILES=<every .el>
#         -DPAGE=<page> -DCHANGELOG=<debian/changelog> -P literal_versions.cmake
set(problems "")

file(STRINGS "${LISP}" headers REGEX "^;;+ *(Package-)?Version:")
if(headers STREQUAL "")
  string(APPEND problems "${LISP}: no ;; Version: header\n")
endif()
foreach(header IN LISTS headers)
  string(REGEX REPLACE "^;;+ *(Package-)?Version: *([^ ]*) *$" "\\2" found "${header}")
  if(NOT found STREQUAL VERSION)
    string(APPEND problems "${LISP}: \"${header}\" but project() says ${VERSION}\n")
  endif()
endforeach()

foreach(lisp_file IN LISTS LISP_FILES)
  file(STRINGS "${lisp_file}" declared REGEX ":package-version '\\(veilgate \\. \"[^\"]*\"\\)")
  foreach(line IN LISTS declared)
    string(REGEX REPLACE ".*:package-version '\\(veilgate \\. \"([^\"]*)\"\\).*" "\\1" found "${line}")
    if(found VERSION_GREATER VERSION)
      string(APPEND problems "${lisp_file}: an option of version ${found}, later than ${VERSION}\n")
    endif()
  endforeach()
endforeach()

file(STRINGS "${PAGE}" th LIMIT_COUNT 1 REGEX "^\\.TH ")
if(NOT th MATCHES "\"veilgate-emacs ([^\"]*)\"")
  string(APPEND problems "${PAGE}: the .TH line names no \"veilgate-emacs VERSION\": ${th}\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND problems "${PAGE}: the .TH line says ${CMAKE_MATCH_1} but project() says ${VERSION}\n")
endif()

file(STRINGS "${CHANGELOG}" entry LIMIT_COUNT 1)
if(NOT entry MATCHES "^veilgate-emacs \\(([^)]*)\\) ")
  string(APPEND problems "${CHANGELOG}: the first line is no entry of veilgate-emacs: ${entry}\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND problems "${CHANGELOG}: the newest entry is ${CMAKE_MATCH_1} but project() says ${VERSION}\n")
endif()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "versions differ from the one in project() of CMakeLists.txt:\n${problems}")
endif()
message(STATUS "veilgate.el, the manual page and the changelog say ${VERSION}, as project() does, "
               "and no option names a later version")
