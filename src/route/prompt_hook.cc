#include "route/prompt_hook.h"

#include "route/dialog_route.h"

// A constant address: constant initialisation, no start-up code.
prompt_handler active_prompt_handler = route_dialog;

int emacs_prompt_state() {
  const bool emacs_only =
      active_prompt_handler == route_dialog && dialog_fallback_mode == dialog_fallback::none;
  return emacs_only ? EMACS_PROMPT_STATE_EMACS : EMACS_PROMPT_STATE_OTHER;
}
