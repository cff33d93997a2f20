// What goes into the failure record when a dialog, or the start-up, fails:
// who asked, the last reason told (dialog/reason.h) or else the text of the
// error value, and the socket path last tried.
//
// Who asked is the caller's title when it set one; else the command name
// (/proc/PID/comm) of the owner the caller named on this host; else the
// command name of the process that started this program (the agent). Never
// a command line, which may carry anything.
//
// failure_note_dialog() notes nothing for the user's own answers (cancel,
// "not confirmed") or a dialog without an error value. Neither function can
// fail: the record is written when it can be, and skipped otherwise.
#pragma once

#include "dialog/request.h"

void failure_note_dialog(const prompt_request* request);
void failure_note_startup(const prompt_request* request);
