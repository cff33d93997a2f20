/*
 * Turns the front-end error held in `current_request` into the answer the caller sees: a failure
 * note, then the status line, then the returned value.
 */
#include <cstdio>
#include <cstring>

#include "dialog/failure_note.h"
#include "dialog/program_name.h"
#include "dialog/request.h"
#include "lunket/lunket.h"
#include "server/dialog_commands.h"

void write_error_status(lunket_context* ctx) {
  const prompt_request& request = current_request;
  char text[500];
  // A text beyond 499 characters is cut. An unset location prints as "?" and an unset info as
  // nothing, which leaves a trailing blank.
  std::snprintf(text, sizeof text, "%s.%s %d %s", program_flavour(),
                request.frontend_error_loc != nullptr ? request.frontend_error_loc : "?",
                static_cast<int>(request.frontend_error),
                request.frontend_error_info != nullptr ? request.frontend_error_info : "");
  lunket_write_status(ctx, "ERROR", text);
}

error_value report_frontend_error(lunket_context* ctx) {
  // Taken before the record goes to failure_note_dialog(), so the code test and the answer use the
  // value as it was on entry.
  const error_value err = current_request.frontend_error;
  failure_note_dialog(&current_request);
  write_error_status(ctx);
  if (error_code(err) == ERR_FULLY_CANCELED) lunket_set_flag(ctx, LUNKET_FLAG_FORCE_CLOSE, 1);
  return err;
}
