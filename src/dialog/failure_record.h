// The failure record: a small file the user can find after the fact, with
// one line for each dialog or start-up that failed. A detached agent throws
// the program's standard error away; the record keeps what it said.
//
// Where: "$XDG_STATE_HOME/veilgate-emacs/failures" when XDG_STATE_HOME is an
// absolute path (it starts with "/": "~/state" is not one), else
// "$HOME/.local/state/veilgate-emacs/failures" (the rule is
// state_home_counts(), contract/emacs_contract.h). Missing
// directories are made with mode 0700, from XDG_STATE_HOME itself (whose
// parent must exist) or below HOME. The "veilgate-emacs" directory must
// be a real directory (not a symbolic link) owned by the effective user
// that has no group or other mode bit (PRIVATE_FOLDER_FORBIDDEN_BITS); the
// file, when it exists, a regular file of that user (not a link). Anything
// else is refused and nothing written.
//
// Each line holds five fields separated by tabs, each field cut to a
// bound, with tabs and control characters turned into blanks:
//   the local time (ISO 8601 with the zone offset, "2026-11-01T12:03:04+0100"),
//   the caller's title ("-" when none was set),
//   the reason,
//   the Emacs socket path tried ("-" when none),
//   TMPDIR as the program saw it ("-" when it was not set).
// Only the last FAILURE_RECORD_MAX lines are kept: each addition writes the
// new contents to a temporary file in the same directory (mode 0600) and
// renames it over the old one, so a reader sees the old file or the new.
//
// failure_record_add() returns 0, or the error value of the system error
// when it wrote nothing (after one line on stderr saying why). It never makes anything else fail,
// and it is handed neither secrets nor description texts.
#pragma once

#include "error/error_value.h"

inline constexpr int FAILURE_RECORD_MAX = 40;

error_value failure_record_add(const char* title, const char* reason, const char* socket_path);
