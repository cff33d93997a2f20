/*
 * Turns a failed dialog or start-up into one entry of the failure record, unless the user's own
 * answer ended the dialog.
 */
#include "dialog/failure_note.h"

#include "dialog/failure_record.h"
#include "dialog/reason.h"

namespace {

void note(const prompt_request* request, error_value value) {
  const char* reason = reason_last();
  // Start-up passes value 0, so without a told reason it gets the fixed text.
  if (reason[0] == '\0') reason = value != 0 ? error_text(value) : "no reason was given";
  (void)failure_record_add(request->title, reason, reason_socket());
}

}  // namespace

void failure_note_dialog(const prompt_request* request) {
  const error_value value = request->frontend_error;
  const std::uint32_t code = error_code(value);
  if (value == 0 || code == ERR_CANCELED || code == ERR_FULLY_CANCELED ||
      code == ERR_NOT_CONFIRMED) {
    return;
  }
  note(request, value);
}

void failure_note_startup(const prompt_request* request) {
  note(request, 0);
}
