#include <cstring>

#include "dialog/dialog_steps.h"
#include "dialog/request.h"
#include "lunket/lunket.h"
#include "route/prompt_hook.h"
#include "secmem/stack_wipe.h"
#include "server/dialog_commands.h"

namespace {

// Sends the passphrase of a dialog that succeeded, as data.
error_value send_passphrase(lunket_context* ctx, const prompt_request& request) {
  if (request.pin_repeated != 0) lunket_write_status(ctx, "PIN_REPEATED", "");
  const error_value sent = lunket_send_data(ctx, request.pin, std::strlen(request.pin));
  return sent != 0 ? sent : lunket_send_data(ctx, nullptr, 0);
}

}  // namespace

error_value cmd_getpin(lunket_context* ctx, char*) {
  prompt_request& request = current_request;

  const error_value begun = dialog_begin(&request, dialog_kind::passphrase);
  if (begun != 0) return begun;

  // There is no passphrase store: the cache is never consulted with
  // success, only noted as tried.
  if (request.repeat_label == nullptr && request.allow_external_password_cache != 0 &&
      request.keyinfo != nullptr && request.cache_tried == 0 && request.error == nullptr) {
    request.cache_tried = 1;
  }

  const int result = active_prompt_handler(&request);
  error_value answer = 0;
  if (result < 0) {
    answer = request.frontend_error != 0 ? report_frontend_error(ctx) : make_error(ERR_CANCELED);
  } else if (result > 0) {
    answer = send_passphrase(ctx, request);
  }
  dialog_end(&request, dialog_kind::passphrase);
  // Sending the passphrase ran through library frames below this one.
  wipe_stack_below();
  return answer;
}
