#include "route/dialog_route.h"

#include "dialog/dialog_steps.h"
#include "emacs/emacs_connection.h"
#include "emacs/emacs_dialog.h"
#include "emacs/touch_file.h"
#include "route/prompt_hook.h"
#include "terminal/terminal_dialog.h"

dialog_fallback dialog_fallback_mode = dialog_fallback::none;

namespace {

enum class emacs_state { unknown, fresh, missing };

emacs_state emacs = emacs_state::unknown;

// Connects unless a fresh connection is open; remembers what it found.
bool have_emacs(int timeout_seconds) {
  if (emacs == emacs_state::fresh) return true;
  const emacs_reasons reasons =
      emacs == emacs_state::missing ? emacs_reasons::quiet : emacs_reasons::told;
  emacs = emacs_open(timeout_seconds, reasons) == 0 ? emacs_state::fresh : emacs_state::missing;
  return emacs == emacs_state::fresh;
}

int ask_on_terminal(prompt_request* request) {
  // The Emacs dialog reports failure by result and frontend_error; the
  // terminal starts from what the dialog command set.
  dialog_clear_results(request);
  const int result = terminal_dialog(request);
  emacs_bump_touch_file(request->touch_file);
  return result;
}

}  // namespace

route_start_result route_start(int timeout_seconds, bool look_now) {
  const bool fallback = dialog_fallback_mode == dialog_fallback::terminal;
  if (fallback && !look_now) return route_start_result::fallback;
  if (have_emacs(timeout_seconds)) return route_start_result::emacs_ready;
  return fallback ? route_start_result::fallback : route_start_result::unreachable;
}

int route_dialog(prompt_request* request) {
  if (!have_emacs(request->timeout)) return ask_on_terminal(request);
  // The dialog uses the connection up, whatever its outcome.
  emacs = emacs_state::unknown;
  const int result = emacs_dialog(request);
  if (error_code(request->frontend_error) == ERR_NO_FRAME) return ask_on_terminal(request);
  return result;
}

void select_dialog_route() {
  active_prompt_handler =
      dialog_fallback_mode == dialog_fallback::terminal ? route_dialog : emacs_dialog;
}
