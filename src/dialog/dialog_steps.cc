#include "dialog/dialog_steps.h"

#include "dialog/dialog_texts.h"
#include "dialog/pin_buffer.h"
#include "dialog/reason.h"

namespace {

// The prompt is borrowed exactly when it points at one of the defaults: an
// owned prompt is a copy of its own.
bool prompt_borrowed(const prompt_request* request) {
  // Compares addresses, not text; an inline constexpr array has one address in the whole program,
  // so the built-in prompt is recognised from any source file.
  return request->prompt != nullptr &&
         (request->prompt == request->default_prompt || request->prompt == DIALOG_DEFAULT_PROMPT);
}

}  // namespace

error_value dialog_begin(prompt_request* request, dialog_kind kind) {
  // Releasing first matters, since a reserve alone would keep an old passphrase in a buffer that
  // is already large enough.
  pin_buffer_release(&request->pin, &request->pin_len);
  if (kind == dialog_kind::passphrase) {
    pin_buffer_reserve(request, 0);
    if (request->pin == nullptr) return make_error(ERR_ENOMEM);
    if (request->prompt == nullptr) {
      request->prompt = request->default_prompt != nullptr
                            ? request->default_prompt
                            : const_cast<char*>(DIALOG_DEFAULT_PROMPT);
    }
  }
  request->one_button = kind == dialog_kind::message ? 1 : 0;
  dialog_clear_results(request);
  reason_forget();
  return 0;
}

void dialog_clear_results(prompt_request* request) {
  request->frontend_error = 0;
  request->frontend_error_loc = nullptr;
  text_clear(&request->frontend_error_info);
  for (const auto member : REQUEST_RESULT_NUMBERS) request->*member = 0;
}

void note_failure(prompt_request* request, error_value value, const char* location) {
  request->frontend_error = value;
  request->frontend_error_loc = location;
  // The flag is only raised here: a later failure with another code leaves it at 1 until
  // dialog_clear_results().
  if (error_code(value) == ERR_CANCELED) request->user_canceled = 1;
}

void dialog_end(prompt_request* request, dialog_kind kind) {
  pin_buffer_release(&request->pin, &request->pin_len);
  if (prompt_borrowed(request)) request->prompt = nullptr;
  text_clear(&request->error);
  text_clear(&request->quality_bar);
  text_clear(&request->quality_bar_tt);
  text_clear(&request->genpin_label);
  text_clear(&request->genpin_tt);
  if (kind == dialog_kind::passphrase) text_clear(&request->repeat_label);
}
