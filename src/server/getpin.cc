#include <cstring>

#include "emacs/stack_wipe.h"
#include "lunket/lunket.h"
#include "server/dialog_commands.h"
#include "server/pin_buffer.h"
#include "server/request.h"

error_value cmd_getpin(lunket_context* ctx, char*) {
  prompt_request& request = current_request;

  pin_buffer_release(&request.pin, &request.pin_len);
  pin_buffer_reserve(&request, 0);
  if (request.pin == nullptr) return make_error(ERR_ENOMEM);

  // The default prompt is borrowed for this dialog only.
  const bool prompt_defaulted = request.prompt == nullptr;
  if (prompt_defaulted) {
    request.prompt =
        request.default_prompt != nullptr ? request.default_prompt : const_cast<char*>("PIN:");
  }

  // There is no passphrase store: the cache is never consulted with
  // success, only noted as tried.
  if (request.repeat_label == nullptr && request.allow_external_password_cache != 0 &&
      request.keyinfo != nullptr && request.cache_tried == 0 && request.error == nullptr) {
    request.cache_tried = 1;
  }

  request.password_from_cache = 0;
  request.frontend_error = 0;
  request.frontend_error_loc = nullptr;
  request.pin_repeated = 0;
  request.one_button = 0;
  text_clear(&request.frontend_error_info);
  request.frontend_error_told = 0;
  request.connection = ctx;

  const int result = active_prompt_handler(&request);
  request.connection = nullptr;

  text_clear(&request.error);
  text_clear(&request.repeat_label);
  if (prompt_defaulted) request.prompt = nullptr;
  text_clear(&request.quality_bar);

  if (result < 0) {
    pin_buffer_release(&request.pin, &request.pin_len);
    if (request.frontend_error != 0) return report_frontend_error(ctx);
    return make_error(ERR_CANCELED);
  }
  if (result == 0) {
    pin_buffer_release(&request.pin, &request.pin_len);
    return 0;
  }

  if (request.pin_repeated != 0) lunket_write_status(ctx, "PIN_REPEATED", "");
  error_value sent = lunket_send_data(ctx, request.pin, std::strlen(request.pin));
  if (sent == 0) sent = lunket_send_data(ctx, nullptr, 0);
  pin_buffer_release(&request.pin, &request.pin_len);
  // Sending the passphrase ran through library frames below this one.
  wipe_stack_below();
  return sent;
}
