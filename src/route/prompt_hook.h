// The prompt hook: the one place the dialog commands and the askpass mode
// call to have a dialog asked, and the state that GETINFO reports of it.
//
// `active_prompt_handler` holds route_dialog() (dialog_route.h) from program
// start (constant initialisation, no start-up code) and the program never
// changes it: the route looks at Emacs before each dialog and hands it to
// the Emacs dialog or, with the terminal fallback, to the terminal.
// Tests put handlers of their own in and take them out again.
#pragma once

#include "dialog/request.h"

extern prompt_handler active_prompt_handler;

inline constexpr int EMACS_PROMPT_STATE_EMACS = 2;
inline constexpr int EMACS_PROMPT_STATE_OTHER = 0;

// 2 while every dialog goes to Emacs alone (the hook holds route_dialog and
// there is no fallback), else 0.
int emacs_prompt_state();
