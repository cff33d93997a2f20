// The request record and its two resets.
#include "server/request.h"

#include <iterator>

#include "secmem/secure_pool.h"

// The single record shared by the option, text and dialog commands. Its non-zero starting values
// come from reset_request() in full mode.
prompt_request current_request;

namespace {

using text_member = char* prompt_request::*;

// Texts the caller's RESET clears. `frontend_error_loc` is borrowed and
// therefore not listed; it is simply set to NULL.
constexpr text_member CLEARED_TEXTS[] = {
    &prompt_request::title,        &prompt_request::description,
    &prompt_request::error,        &prompt_request::prompt,
    &prompt_request::ok,           &prompt_request::notok,
    &prompt_request::cancel,       &prompt_request::frontend_error_info,
    &prompt_request::repeat_label, &prompt_request::repeat_error,
    &prompt_request::quality_bar,  &prompt_request::quality_bar_tt,
    &prompt_request::genpin_label, &prompt_request::genpin_tt,
    &prompt_request::keyinfo,
};

// Texts that survive RESET (standing settings). `invisible_char` is kept
// by both resets and handled on its own.
constexpr text_member KEPT_TEXTS[] = {
    &prompt_request::display,         &prompt_request::ttyname,
    &prompt_request::ttytype,         &prompt_request::ttyalert,
    &prompt_request::lc_ctype,        &prompt_request::lc_messages,
    &prompt_request::owner_host,      &prompt_request::touch_file,
    &prompt_request::default_ok,      &prompt_request::default_cancel,
    &prompt_request::default_prompt,  &prompt_request::default_pwmngr,
    &prompt_request::default_cf_visi, &prompt_request::default_tt_visi,
    &prompt_request::default_tt_hide,
};

using number_member = std::int32_t prompt_request::*;

// Numbers copied back by keep_settings. One that is not listed, such as `pin_repeated`, falls back
// to its value in a fresh record.
constexpr number_member KEPT_NUMBERS[] = {
    &prompt_request::debug,
    &prompt_request::timeout,
    &prompt_request::grab,
    &prompt_request::owner_pid,
    &prompt_request::owner_uid,
    &prompt_request::parent_wid,
    &prompt_request::color_fg,
    &prompt_request::color_fg_bright,
    &prompt_request::color_bg,
    &prompt_request::color_alt,
    &prompt_request::color_alt_bright,
    &prompt_request::allow_external_password_cache,
};

// Works on the half-open range from `first` to `last`. `member` points into a table, so `*member`
// is the member pointer and `request.*(*member)` the field whose address text_clear() needs.
void release_texts(prompt_request& request, const text_member* first, const text_member* last) {
  for (const text_member* member = first; member != last; ++member) {
    text_clear(&(request.*(*member)));
  }
}

}  // namespace

// Both modes release what the record owns, then assign a fresh record and put selected fields
// back. They differ in whether the standing settings are released or carried over.
void reset_request(reset_mode mode) {
  prompt_request& request = current_request;
  // Has to come before the record is overwritten, because its fields hold the pointers needed for
  // the release.
  release_texts(request, std::begin(CLEARED_TEXTS), std::end(CLEARED_TEXTS));
  // `pin` still holds the old address after this call; the fresh record assigned in either branch
  // replaces it before the function returns.
  secure_free(request.pin);

  if (mode == reset_mode::full) {
    release_texts(request, std::begin(KEPT_TEXTS), std::end(KEPT_TEXTS));
    // Not part of KEPT_TEXTS, so it has not been released. Without this saved pointer the
    // assignment below would lose the text.
    char* const invisible_char = request.invisible_char;
    request = prompt_request{};
    request.invisible_char = invisible_char;
    // These follow the assignment because it would overwrite them. An `owner_uid` of -1 means no
    // user id is known, since 0 is a valid one.
    request.timeout = DEFAULT_TIMEOUT_SECONDS;
    request.grab = 1;
    request.color_fg = COLOR_DEFAULT;
    request.color_bg = COLOR_DEFAULT;
    request.color_alt = COLOR_DEFAULT;
    request.owner_uid = -1;
    return;
  }

  // keep_settings: the same copies go back; nothing is duplicated.
  const prompt_request kept = request;
  // `kept` is a shallow copy, so ownership of the texts passes through it and back. A text field
  // named in neither list would lose its only pointer here and leak.
  request = prompt_request{};
  for (text_member member : KEPT_TEXTS) request.*member = kept.*member;
  for (number_member member : KEPT_NUMBERS) request.*member = kept.*member;
  request.invisible_char = kept.invisible_char;
}
