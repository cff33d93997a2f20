# The program's version as a header, written from the version of project()
# so that the version is set in one place.
#
# veilgate_version_header(VERSION DIR) writes DIR/veilgate_version.h and
# adds the interface library veilgate_version, through which code that
# needs the version gets the header's directory.
#
# veilgate_project_version(OUT) reads that version from the top-level
# CMakeLists.txt, for the fuzz build, which is a project of its own.

function(veilgate_version_header version dir)
  file(CONFIGURE OUTPUT "${dir}/veilgate_version.h" CONTENT [[
// Written by CMake from the version in project() of the top-level
// CMakeLists.txt; edit the version there.
#pragma once

#define VEILGATE_VERSION_STRING "@version@"
]] @ONLY)
  if(NOT TARGET veilgate_version)
    add_library(veilgate_version INTERFACE)
    target_include_directories(veilgate_version INTERFACE "${dir}")
  endif()
endfunction()

function(veilgate_project_version out)
  file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../CMakeLists.txt" line
       REGEX "^project\\(veilgate-emacs VERSION [0-9.]+" LIMIT_COUNT 1)
  string(REGEX REPLACE "^project\\(veilgate-emacs VERSION ([0-9.]+).*" "\\1" version "${line}")
  if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "no version found in project() of the top-level CMakeLists.txt")
  endif()
  set(${out} ${version} PARENT_SCOPE)
endfunction()
