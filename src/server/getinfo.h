// GETINFO: the program's version, process id, flavour and what it knows
// about the user's terminal, each sent as one data answer.
#pragma once

#include "error/error_value.h"
#include "veilgate_version.h"

struct lunket_context;

// The version of project() in the top-level CMakeLists.txt.
inline constexpr const char* VEILGATE_VERSION = VEILGATE_VERSION_STRING;

// `line` must be exactly "version", "pid", "flavor" or "ttyinfo"; anything
// else answers make_error(ERR_PARAMETER) and sends nothing.
error_value cmd_getinfo(lunket_context* ctx, char* line);
