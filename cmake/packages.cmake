# Packages made with CPack from a build: `cpack -G DEB` and `cpack -G TGZ`
# in the build directory. The TGZ holds what `cmake --install` installs.
#
# The Debian packages are made from a build configured with
# -DVEILGATE_DEBIAN_PACKAGES=ON (tests/packaging/deb_test shows how, with
# the distribution's compiler flags): two packages from the one build,
#   veilgate-emacs  the program, its askpass name, the manual pages
#                   (architecture-specific; Depends computed by
#                   dpkg-shlibdeps; Recommends the add-on)
#   elpa-veilgate   the Emacs add-on: the source, its autoloads and package
#                   description, compiled at installation for each
#                   installed Emacs by the emacsen-common scripts
#                   (architecture-independent; Depends on the program and
#                   on emacsen-common)
# each with the machine-readable copyright file and the changelog of
# packaging/. The program is stripped as Debian strips it; its debug
# information stays in the build directory, veilgate-emacs.debug.
set(CPACK_PACKAGE_NAME veilgate-emacs)
set(CPACK_PACKAGE_VENDOR "The veilgate-emacs developers")
set(VEILGATE_PACKAGE_MAINTAINER "The veilgate-emacs developers <maintainers@veilgate-emacs.org>"
    CACHE STRING "Maintainer named in the Debian packages (name <address>)")
set(CPACK_PACKAGE_CONTACT "${VEILGATE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/")
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(NOT VEILGATE_DEBIAN_PACKAGES)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  include(CPack)
  return()
endif()

# The program as dh_strip leaves it: no symbols, no .comment or .note
# section; what was stripped is kept beside the build, found by build id.
set(debug_file "${PROJECT_BINARY_DIR}/veilgate-emacs.debug")
install(CODE "
  set(veilgate_stripped \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/veilgate-emacs\")
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${veilgate_stripped}\" \"${debug_file}\"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                          --strip-unneeded \"\${veilgate_stripped}\" COMMAND_ERROR_IS_FATAL ANY)
  " COMPONENT program)

# The copyright file and the changelog, compressed without a time stamp,
# in the documentation directory of each package.
find_program(VEILGATE_GZIP gzip REQUIRED)
set(changelog_gz "${PROJECT_BINARY_DIR}/changelog.gz")
add_custom_command(
  OUTPUT "${changelog_gz}"
  COMMAND "${VEILGATE_GZIP}" -9 -n -c "${PROJECT_SOURCE_DIR}/packaging/changelog" > "${changelog_gz}"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog"
  COMMENT "Compressing the changelog")
add_custom_target(veilgate_changelog ALL DEPENDS "${changelog_gz}")
foreach(pair "program|veilgate-emacs" "lisp|${VEILGATE_ADDON_PACKAGE}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${changelog_gz}"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_DEB_COMPONENT_INSTALL ON)
# The summary line of the program's description is the project's, which
# CPack puts first; the add-on's is the first line of its description.
set(CPACK_COMPONENTS_ALL program lisp)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEILGATE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME veilgate-emacs)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS ${VEILGATE_ADDON_PACKAGE})
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "veilgate-emacs is started by a key or password agent when it needs a
passphrase, a PIN or a yes/no confirmation from the user. It draws no
window of its own: it forwards each dialog over a local socket to the
user's running Emacs, which asks in the minibuffer, and hands the answer
back to the agent. Under the name veilgate-emacs-askpass it asks one
question for ssh, git or sudo.

Secrets are kept only in a small locked memory pool that is overwritten
when released; nothing is written to disk. The Emacs side is in the
package ${VEILGATE_ADDON_PACKAGE}.")

set(CPACK_DEBIAN_LISP_PACKAGE_NAME ${VEILGATE_ADDON_PACKAGE})
set(CPACK_DEBIAN_LISP_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_LISP_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_LISP_PACKAGE_DEPENDS
    "emacsen-common (>= 2.0.8), veilgate-emacs (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LISP_DESCRIPTION "Emacs side of veilgate-emacs: its dialogs in the minibuffer
This Emacs package listens on a local socket for the veilgate-emacs
program, which a key or password agent starts when it needs a
passphrase, a PIN or a confirmation, and asks each question in the
minibuffer of the frame the user works in, whether a terminal frame, a
graphical frame or a frame of an Emacs daemon.

With this package installed, (veilgate-mode 1) in the init file is all
the set-up Emacs needs. The package is byte-compiled on installation for
each installed Emacs.")
# The emacsen-common calls (see cmake/lisp_install.cmake).
set(CPACK_DEBIAN_LISP_PACKAGE_CONTROL_EXTRA
    "${PROJECT_BINARY_DIR}/addon-control/preinst"
    "${PROJECT_BINARY_DIR}/addon-control/postinst"
    "${PROJECT_BINARY_DIR}/addon-control/prerm")

include(CPack)
