# Packages made with CPack from a build: `cpack -G DEB` and `cpack -G TGZ`
# in the build directory (a Release build for distributing). Both hold what
# `cmake --install` installs: the program, the manual page, the Emacs
# package and the licence. The Debian package's dependencies are computed
# by dpkg-shlibdeps from the libraries the program links.
set(CPACK_PACKAGE_NAME veilgate-emacs)
set(CPACK_PACKAGE_VENDOR "The veilgate-emacs developers")
set(VEILGATE_PACKAGE_MAINTAINER "The veilgate-emacs developers"
    CACHE STRING "Maintainer named in the Debian package (name <address>)")
set(CPACK_PACKAGE_CONTACT "${VEILGATE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "veilgate-emacs is started by a key or password agent when it needs a passphrase, \
a PIN or a yes/no confirmation from the user. It draws no window of its own: it \
forwards each dialog over a local socket to the user's running Emacs, where the \
included Emacs package veilgate asks in the minibuffer, and hands the answer back \
to the agent. Secrets are kept only in a small locked memory pool that is \
overwritten when released; nothing is written to disk.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/")
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "emacs | emacs-nox")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEILGATE_PACKAGE_MAINTAINER}")

include(CPack)
