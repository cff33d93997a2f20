// The prompt hook: the one place the dialog commands and the askpass mode
// call to have a dialog asked, and the state that GETINFO reports of it.
//
// `active_prompt_handler` holds emacs_dialog from program start (constant
// initialisation, no start-up code). The route (dialog_route.h) alone
// reassigns it, once, when the command line has chosen the fallback: to
// route_dialog(), which looks at Emacs before each dialog and hands it to
// emacs_dialog or, with the terminal fallback, to the terminal.
// Tests put handlers of their own in and take them out again.
#pragma once

#include "dialog/request.h"

extern prompt_handler active_prompt_handler;

inline constexpr int EMACS_PROMPT_STATE_EMACS = 2;
inline constexpr int EMACS_PROMPT_STATE_OTHER = 0;

// 2 while every dialog goes to Emacs alone (the hook holds emacs_dialog,
// or route_dialog without a fallback), else 0.
int emacs_prompt_state();
