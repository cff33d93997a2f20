#include "route/dialog_route.h"

#include <cstdio>

#include "dialog/dialog_steps.h"
#include "dialog/owner_process.h"
#include "dialog/program_name.h"
#include "dialog/reason.h"
#include "dialog/touch_file.h"
#include "emacs/emacs_connection.h"
#include "emacs/emacs_dialog.h"
#include "route/emacs_terminals.h"
#include "route/prompt_hook.h"
#include "terminal/terminal_dialog.h"

dialog_fallback dialog_fallback_mode = dialog_fallback::none;

namespace {

// The program's one connection to Emacs.
emacs_link emacs;

// What the last look that found no usable Emacs found.
enum class emacs_absence { none, busy, missing };

emacs_absence absence = emacs_absence::none;

// Set by a look at start-up until a dialog takes it as its own: the
// greeting wait is paid at most once for a dialog.
bool startup_look_unused = false;

// Connects unless a connection is open; true with one open. Without the
// fallback every failure is the dialog's and says why; with it, an Emacs
// still missing is not worth a second word.
bool look_for_emacs(int timeout_seconds) {
  if (emacs.emacs_socket >= 0) return true;
  const bool quiet =
      absence == emacs_absence::missing && dialog_fallback_mode == dialog_fallback::terminal;
  const emacs_reasons reasons = quiet ? emacs_reasons::quiet : emacs_reasons::told;
  const error_value opened = emacs_open(&emacs, timeout_seconds, reasons);
  if (opened == 0) {
    absence = emacs_absence::none;
    return true;
  }
  absence = error_code(opened) == ERR_TIMEOUT ? emacs_absence::busy : emacs_absence::missing;
  return false;
}

// Whether this dialog has a fresh connection: the start-up look when no
// dialog used it yet, one that is still alive, or a new look. A connection
// that Emacs closed meanwhile (it stopped listening and started again) is
// replaced once before the dialog fails or falls back.
bool emacs_for_dialog(int timeout_seconds) {
  const bool startup_look = startup_look_unused;
  startup_look_unused = false;
  if (startup_look && absence == emacs_absence::busy) return false;
  if (emacs.emacs_socket >= 0 && !emacs_connection_alive(&emacs)) emacs_disconnect(&emacs);
  return look_for_emacs(timeout_seconds);
}

// Emacs could not be used (or the caller is gone): the failure stands where
// the Emacs front-end's do.
int failed(prompt_request* request, error_value value) {
  note_failure(request, value, EMACS_ERROR_LOCATION);
  request->frontend_error_told = 1;
  return prompt_failed(request);
}

// Nothing is asked for a caller whose process has ended. One that cannot
// be told about is asked for: Emacs shows who asks, and the terminal's own
// checks refuse a process they cannot look up.
bool owner_still_runs(const prompt_request* request) {
  const owner_state state = owner_process_state(request);
  if (state == owner_state::unknown) {
    reason_tell(
        "%s: whether the process the question is for (pid %d) still runs cannot be "
        "told: the process table cannot be read; asking\n",
        program_name, static_cast<int>(request->owner_pid));
  }
  if (state != owner_state::ended) return true;
  reason_tell("%s: the process the question is for (pid %d) has ended: nothing is asked\n",
              program_name, static_cast<int>(request->owner_pid));
  return false;
}

int ask_on_terminal(prompt_request* request) {
  // The Emacs dialog reports failure by result and frontend_error; the
  // terminal starts from what the dialog command set.
  dialog_clear_results(request);
  if (!owner_still_runs(request)) return failed(request, make_error(ERR_GENERAL));
  const int result = terminal_dialog(request);
  bump_touch_file(request->touch_file);
  return result;
}

// Emacs cannot ask: on the terminal when the fallback says so, unless a
// busy Emacs holds that terminal and would take the keys meant for it.
int ask_elsewhere(prompt_request* request) {
  const bool busy = absence == emacs_absence::busy;
  const error_value reason = make_error(busy ? ERR_TIMEOUT : ERR_GENERAL);
  if (dialog_fallback_mode != dialog_fallback::terminal) return failed(request, reason);
  const terminal_holding holding =
      busy ? process_holds_terminal(emacs.peer_pid, request->ttyname) : terminal_holding::no;
  if (holding == terminal_holding::yes) {
    reason_tell(
        "%s: not asking on %s: the busy Emacs (pid %d) has that terminal open and "
        "would take the keys typed there\n",
        program_name, request->ttyname, static_cast<int>(emacs.peer_pid));
    return failed(request, reason);
  }
  if (holding == terminal_holding::unknown) {
    reason_tell(
        "%s: not asking on %s: whether the busy Emacs (pid %d) has that terminal open cannot "
        "be told, as the process table cannot be read, and it would take the keys typed there\n",
        program_name, request->ttyname, static_cast<int>(emacs.peer_pid));
    return failed(request, reason);
  }
  return ask_on_terminal(request);
}

}  // namespace

route_start_result route_start(int timeout_seconds, bool look_now) {
  const bool fallback = dialog_fallback_mode == dialog_fallback::terminal;
  if (fallback && !look_now) return route_start_result::fallback;
  startup_look_unused = true;
  if (look_for_emacs(timeout_seconds)) return route_start_result::emacs_ready;
  return fallback ? route_start_result::fallback : route_start_result::unreachable;
}

int route_dialog(prompt_request* request) {
  if (!emacs_for_dialog(request->timeout)) return ask_elsewhere(request);
  if (!owner_still_runs(request)) return failed(request, make_error(ERR_GENERAL));
  // The dialog uses the connection up, whatever its outcome.
  const int result = emacs_dialog(&emacs, request);
  if (dialog_fallback_mode == dialog_fallback::terminal &&
      error_code(request->frontend_error) == ERR_NO_FRAME) {
    return ask_on_terminal(request);
  }
  return result;
}
