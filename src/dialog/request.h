// The request record: everything that describes the current dialog, and
// what a front-end needs to know about one.
//
// There is one instance, `current_request`, with static storage for the life
// of the process. Command handlers fill it, the dialog commands and the
// askpass mode hand its address to the prompt hook (route/prompt_hook.h),
// and the front-end writes its results back into it. Who clears what
// around one dialog is dialog/dialog_steps.h; the caller's RESET and the
// start-up values are dialog/request_reset.h.
//
// Texts: a text field is `char*`. NULL means "no value"; a pointer to "" is
// "an empty text", a value the caller set. Every non-NULL text is an owned
// malloc() copy, except `prompt` while GETPIN runs (it may borrow
// `default_prompt` or the literal "PIN:"). Whoever replaces a text frees the
// old one; text_set()/text_clear() do exactly that.
//
// `pin` lives in the secure pool and is created, grown and released only
// through dialog/pin_buffer.h: the command or mode that runs the dialog
// makes it before and releases it after (dialog_steps.h); a front-end only
// grows it. `frontend_error_loc` is borrowed (a literal). A front-end
// that has a word for the caller's log says it through the reasons
// (dialog/reason.h), which write it as a comment line to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "error/error_value.h"

struct prompt_request {
  char* title;
  char* description;
  char* error;
  char* prompt;
  char* ok;
  char* notok;
  char* cancel;
  char* pin;  // secure pool; NULL exactly when pin_len is 0
  std::int32_t pin_len;
  std::int32_t password_from_cache;
  char* display;
  char* ttyname;
  char* ttytype;
  char* ttyalert;
  char* lc_ctype;
  char* lc_messages;
  std::int32_t debug;
  std::int32_t timeout;  // seconds; negative: none (see timeout_or_none())
  std::int32_t grab;
  std::int32_t owner_pid;  // 0: none given
  std::int32_t owner_uid;  // -1: none given
  char* owner_host;
  std::int32_t parent_wid;
  char* touch_file;
  std::int32_t user_canceled;
  error_value frontend_error;
  const char* frontend_error_loc;
  char* frontend_error_info;
  std::int32_t frontend_error_told;  // 1: the front-end said why on stderr
  std::int32_t one_button;
  char* repeat_label;
  char* repeat_error;
  std::int32_t pin_repeated;
  char* quality_bar;
  char* quality_bar_tt;
  char* genpin_label;
  char* genpin_tt;
  std::int32_t color_fg;
  std::int32_t color_fg_bright;
  std::int32_t color_bg;
  std::int32_t color_alt;
  std::int32_t color_alt_bright;
  char* default_ok;
  char* default_cancel;
  char* default_prompt;
  char* default_pwmngr;
  char* default_cf_visi;
  char* default_tt_visi;
  char* default_tt_hide;
  std::int32_t allow_external_password_cache;
  std::int32_t cache_tried;
  char* keyinfo;
  std::int32_t save_to_cache;
  char* invisible_char;
};

// Colour values of the colour fields.
enum color_value : std::int32_t {
  COLOR_NONE = 0,
  COLOR_DEFAULT = 1,
  COLOR_BLACK = 2,
  COLOR_RED = 3,
  COLOR_GREEN = 4,
  COLOR_YELLOW = 5,
  COLOR_BLUE = 6,
  COLOR_MAGENTA = 7,
  COLOR_CYAN = 8,
  COLOR_WHITE = 9,
};

inline constexpr std::int32_t DEFAULT_TIMEOUT_SECONDS = 60;

// A time-out as the record keeps it: 0 means no time-out, as negative
// values do, and is kept as -1, which every wait takes as no limit. Every
// setter of `timeout` (the command line and its file, SETTIMEOUT) applies
// it, so that no reader has to.
constexpr std::int32_t timeout_or_none(std::int32_t seconds) {
  return seconds != 0 ? seconds : -1;
}

extern prompt_request current_request;

// The number fields a front-end sets as its result, in one list: with
// `frontend_error`, `frontend_error_loc` and `frontend_error_info` they are
// what dialog_clear_results() (dialog_steps.h) clears before each dialog
// and what RESET clears with it.
inline constexpr std::int32_t prompt_request::*REQUEST_RESULT_NUMBERS[] = {
    &prompt_request::user_canceled,
    &prompt_request::frontend_error_told,
    &prompt_request::pin_repeated,
    &prompt_request::password_from_cache,
};
// The other result fields, cleared by hand in dialog_clear_results().
inline constexpr std::size_t REQUEST_RESULT_OTHERS = 3;

// A front-end's dialog function. With `pin` set it asks for a passphrase
// (> 0: `pin` holds it; < 0: failed, see frontend_error); with `pin` NULL it
// asks for a confirmation (> 0: confirmed).
using prompt_handler = int (*)(prompt_request* request);

// The result a prompt handler gives for a dialog of `request`'s kind that
// failed, with frontend_error saying why: -1 for a passphrase, 0 for a
// confirmation. The one place that ties the failure's value to the kind.
constexpr int prompt_failed(const prompt_request* request) {
  return request->pin != nullptr ? -1 : 0;
}

// Replaces `*field` with a malloc() copy of `value` (NULL gives no value).
// Returns 0, or error_from_errno() when the copy cannot be made; the field
// then keeps its old value.
error_value text_set(char** field, const char* value);

// Frees `*field` and leaves it with no value.
void text_clear(char** field);
