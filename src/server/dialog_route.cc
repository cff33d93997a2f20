#include "server/dialog_route.h"

#include "emacs/emacs_connection.h"
#include "emacs/emacs_dialog.h"
#include "emacs/touch_file.h"
#include "terminal/terminal_dialog.h"

dialog_fallback dialog_fallback_mode = dialog_fallback::none;

namespace {

// The last look for Emacs found none (at start-up or for a dialog).
bool emacs_missing = false;

// The Emacs dialog reports failure by result and frontend_error; the result
// fields go back to what the dialog command set before the terminal asks.
void clear_results(prompt_request* request) {
  request->frontend_error = 0;
  request->frontend_error_told = 0;
  request->user_canceled = 0;
  request->pin_repeated = 0;
}

int ask_on_terminal(prompt_request* request) {
  clear_results(request);
  const int result = terminal_dialog(request);
  emacs_bump_touch_file(request->touch_file);
  return result;
}

}  // namespace

void route_note_emacs_missing() {
  emacs_missing = true;
}

int route_dialog(prompt_request* request) {
  if (emacs_socket < 0) {
    // While Emacs stays away, its reason was told when it went: the looks
    // that find it still missing say nothing more.
    emacs_reasons_quiet = emacs_missing;
    emacs_missing = emacs_connect(request->timeout) == 0;
    emacs_reasons_quiet = false;
    if (emacs_missing) return ask_on_terminal(request);
  }
  const int result = emacs_dialog(request);
  if (error_code(request->frontend_error) == ERR_NO_FRAME) return ask_on_terminal(request);
  return result;
}

void select_dialog_route() {
  active_prompt_handler =
      dialog_fallback_mode == dialog_fallback::terminal ? route_dialog : emacs_dialog;
}
