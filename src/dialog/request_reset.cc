// The request record's two resets.
//
// Every field of the record is named once below: as a text or number of the
// current dialog (RESET clears it), as a standing setting (RESET keeps it),
// or among the few handled by hand. The field count is checked against the
// record, so a field added to request.h without a place here fails to build.
#include "dialog/request_reset.h"

#include <cstddef>
#include <iterator>

#include "dialog/dialog_steps.h"
#include "dialog/request.h"
#include "secmem/secure_pool.h"

namespace {

using text_member = char* prompt_request::*;
using number_member = std::int32_t prompt_request::*;

// Texts of the current dialog: RESET releases them.
constexpr text_member DIALOG_TEXTS[] = {
    &prompt_request::title,
    &prompt_request::description,
    &prompt_request::error,
    &prompt_request::prompt,
    &prompt_request::ok,
    &prompt_request::notok,
    &prompt_request::cancel,
    &prompt_request::repeat_label,
    &prompt_request::repeat_error,
    &prompt_request::quality_bar,
    &prompt_request::quality_bar_tt,
    &prompt_request::genpin_label,
    &prompt_request::genpin_tt,
    &prompt_request::keyinfo,
};

// Numbers of the current dialog: RESET zeroes them.
constexpr number_member DIALOG_NUMBERS[] = {
    &prompt_request::one_button,
    &prompt_request::cache_tried,
    &prompt_request::save_to_cache,
};

// Standing settings: RESET keeps them.
constexpr text_member SETTING_TEXTS[] = {
    &prompt_request::display,         &prompt_request::ttyname,
    &prompt_request::ttytype,         &prompt_request::ttyalert,
    &prompt_request::lc_ctype,        &prompt_request::lc_messages,
    &prompt_request::owner_host,      &prompt_request::touch_file,
    &prompt_request::default_ok,      &prompt_request::default_cancel,
    &prompt_request::default_prompt,  &prompt_request::default_pwmngr,
    &prompt_request::default_cf_visi, &prompt_request::default_tt_visi,
    &prompt_request::default_tt_hide,
};

constexpr number_member SETTING_NUMBERS[] = {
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

// The front-end's results: dialog_clear_results() clears them, for RESET
// as before each dialog (REQUEST_RESULT_NUMBERS and the others, request.h).
constexpr std::size_t RESULT_FIELDS = std::size(REQUEST_RESULT_NUMBERS) + REQUEST_RESULT_OTHERS;

// By hand: `pin` and `pin_len` (the secure buffer), of the dialog, and
// `invisible_char`, which both resets keep.
constexpr std::size_t HANDLED_BY_HAND = 3;

// The number of fields of an aggregate of scalars: the longest brace list
// it can be initialised from.
struct any_field {
  template <typename T>
  operator T() const;
};

template <typename T, typename... Fields>
constexpr std::size_t field_count() {
  if constexpr (requires { T{Fields{}..., any_field{}}; }) {
    return field_count<T, Fields..., any_field>();
  } else {
    return sizeof...(Fields);
  }
}

static_assert(field_count<prompt_request>() ==
                  std::size(DIALOG_TEXTS) + std::size(DIALOG_NUMBERS) + std::size(SETTING_TEXTS) +
                      std::size(SETTING_NUMBERS) + RESULT_FIELDS + HANDLED_BY_HAND,
              "every field of prompt_request belongs in one list of request_reset.cc");

template <std::size_t N>
void release_texts(prompt_request& request, const text_member (&members)[N]) {
  for (text_member member : members) text_clear(&(request.*member));
}

}  // namespace

void reset_request(reset_mode mode) {
  prompt_request& request = current_request;
  release_texts(request, DIALOG_TEXTS);
  secure_free(request.pin);
  request.pin = nullptr;
  request.pin_len = 0;
  for (number_member member : DIALOG_NUMBERS) request.*member = 0;
  dialog_clear_results(&request);
  if (mode == reset_mode::keep_settings) return;

  release_texts(request, SETTING_TEXTS);
  char* const invisible_char = request.invisible_char;
  request = prompt_request{};
  request.invisible_char = invisible_char;
  request.timeout = DEFAULT_TIMEOUT_SECONDS;
  request.grab = 1;
  request.color_fg = COLOR_DEFAULT;
  request.color_bg = COLOR_DEFAULT;
  request.color_alt = COLOR_DEFAULT;
  request.owner_uid = -1;
}
