#include <cstring>

#include "lunket/lunket.h"
#include "server/dialog_commands.h"
#include "server/pin_buffer.h"
#include "server/request.h"

error_value cmd_confirm(lunket_context* ctx, char* line) {
  prompt_request& request = current_request;

  request.one_button = std::strstr(line, "--one-button") != nullptr ? 1 : 0;
  text_clear(&request.quality_bar);
  request.frontend_error = 0;
  request.frontend_error_loc = nullptr;
  text_clear(&request.frontend_error_info);
  request.frontend_error_told = 0;
  request.user_canceled = 0;
  // No passphrase buffer is what tells the front-end to ask a confirmation.
  pin_buffer_release(&request.pin, &request.pin_len);

  const int result = active_prompt_handler(&request);
  text_clear(&request.error);

  if (result > 0) return 0;
  if (request.frontend_error != 0) return report_frontend_error(ctx);
  if (request.one_button != 0) return 0;
  return make_error(request.user_canceled != 0 ? ERR_CANCELED : ERR_NOT_CONFIRMED);
}

error_value cmd_message(lunket_context* ctx, char*) {
  char one_button[] = "--one-button";
  return cmd_confirm(ctx, one_button);
}
