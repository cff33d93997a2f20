// The front-end hook and the state that GETINFO reports.
//
// `active_prompt_handler` (declared in server/request.h) holds emacs_dialog
// from program start; it is set by static initialisation and nothing
// reassigns it.
#pragma once

inline constexpr int EMACS_PROMPT_STATE_EMACS = 2;
inline constexpr int EMACS_PROMPT_STATE_OTHER = 0;

// 2 while the hook holds emacs_dialog, else 0.
int emacs_prompt_state();

// The option "allow-emacs-prompt": dialogs already run in Emacs, so there
// is nothing to switch; the hook is left as it is.
void allow_emacs_prompt();
