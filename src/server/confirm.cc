/*
 * Runs a yes/no or one-button dialog through the prompt handler, between dialog_begin() and
 * dialog_end() on the shared current_request, and turns the result into an answer.
 */
#include <cstring>

#include "dialog/dialog_steps.h"
#include "dialog/request.h"
#include "route/prompt_hook.h"
#include "server/dialog_commands.h"

error_value cmd_confirm(lunket_context* ctx, char* line) {
  prompt_request& request = current_request;
  const dialog_kind kind = std::strstr(line, "--one-button") != nullptr ? dialog_kind::message
                                                                        : dialog_kind::confirmation;
  (void)dialog_begin(&request, kind);  // a confirmation needs no buffer: it cannot fail

  const int result = active_prompt_handler(&request);
  dialog_end(&request, kind);

  if (result > 0) return 0;
  if (request.frontend_error != 0) return report_frontend_error(ctx);
  // Tested after frontend_error, so with one button a cancel still answers 0 but a front-end error
  // does not.
  if (request.one_button != 0) return 0;
  return make_error(request.user_canceled != 0 ? ERR_CANCELED : ERR_NOT_CONFIRMED);
}

error_value cmd_message(lunket_context* ctx, char*) {
  // cmd_confirm() chooses the message kind by finding this text in its line.
  char one_button[] = "--one-button";
  return cmd_confirm(ctx, one_button);
}
