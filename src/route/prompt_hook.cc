#include "route/prompt_hook.h"

#include "emacs/emacs_dialog.h"

// A constant address: constant initialisation, no start-up code.
prompt_handler active_prompt_handler = emacs_dialog;

int emacs_prompt_state() {
  return active_prompt_handler == emacs_dialog ? EMACS_PROMPT_STATE_EMACS
                                               : EMACS_PROMPT_STATE_OTHER;
}
