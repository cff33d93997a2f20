// The commands that run a dialog through the active prompt handler:
// GETPIN (a passphrase, sent back as data), CONFIRM (yes/no) and MESSAGE
// (CONFIRM with a single button). They answer 0 or an error value; a
// front-end error value is preceded by an "ERROR" status line, and one whose
// code is 198 also asks the library to close the connection after the answer.
//
// The passphrase exists only in the secure pool and only while GETPIN runs:
// its buffer is overwritten and released on every path.
#pragma once

#include "error/error_value.h"

struct lunket_context;

error_value cmd_getpin(lunket_context* ctx, char* line);
error_value cmd_confirm(lunket_context* ctx, char* line);
error_value cmd_message(lunket_context* ctx, char* line);

// Writes the "ERROR" status line for `current_request.frontend_error`:
// "<flavour>.<location> <signed value> <info>".
void write_error_status(lunket_context* ctx);

// The answer to a dialog whose front-end reported an error value: writes the
// "ERROR" status line, sets the force-close flag for code 198, and returns
// the value.
error_value report_frontend_error(lunket_context* ctx);
