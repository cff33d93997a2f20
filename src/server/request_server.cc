#include "server/request_server.h"

#include <cstdio>

#include "dialog/caller_input.h"
#include "dialog/caller_inquiry.h"
#include "dialog/program_name.h"
#include "dialog/reason.h"
#include "dialog/request.h"
#include "dialog/request_reset.h"
#include "lunket/lunket.h"
#include "server/dialog_commands.h"
#include "server/getinfo.h"
#include "server/option_requests.h"
#include "server/text_commands.h"

namespace {

// Pairs a protocol word with its handler; an entry with a null name ends the table.
struct command_entry {
  const char* name;
  lunket_command_handler handler;
};

// Registration order; the library's HELP lists them in this order.
constexpr command_entry COMMAND_TABLE[] = {
    {"SETDESC", cmd_setdesc},
    {"SETPROMPT", cmd_setprompt},
    {"SETKEYINFO", cmd_setkeyinfo},
    {"SETREPEAT", cmd_setrepeat},
    {"SETREPEATERROR", cmd_setrepeaterror},
    {"SETERROR", cmd_seterror},
    {"SETOK", cmd_setok},
    {"SETNOTOK", cmd_setnotok},
    {"SETCANCEL", cmd_setcancel},
    {"GETPIN", cmd_getpin},
    {"CONFIRM", cmd_confirm},
    {"MESSAGE", cmd_message},
    {"SETQUALITYBAR", cmd_setqualitybar},
    {"SETQUALITYBAR_TT", cmd_setqualitybar_tt},
    {"SETGENPIN", cmd_setgenpin},
    {"SETGENPIN_TT", cmd_setgenpin_tt},
    {"GETINFO", cmd_getinfo},
    {"SETTITLE", cmd_settitle},
    {"SETTIMEOUT", cmd_settimeout},
    {"CLEARPASSPHRASE", cmd_clearpassphrase},
    {nullptr, nullptr},
};

// Greeting text behind "OK "; the library keeps the pointer.
char hello_text[PROGRAM_NAME_MAX + sizeof " ready"];

// The caller being served, for the reasons sent to it as comments.
lunket_context* served = nullptr;

// A dialog's inquiry goes to the caller being served.
error_value inquire_served(const char* keyword, const void* argument, std::size_t argument_length,
                           const sys_deadline& until, char* data, std::size_t capacity,
                           std::size_t* length) {
  if (served == nullptr) return make_error(ERR_NOT_IMPLEMENTED);
  return lunket_inquire(served, keyword, argument, argument_length, until, data, capacity, length);
}

// Reads the context from `served` because the sink receives only a text. The write result is
// dropped, so a comment that cannot be sent does not disturb the command in progress.
void send_reason(const char* text) {
  if (served != nullptr) (void)lunket_write_comment(served, text);
}

}  // namespace

// Standing settings outlast the reset, so a caller need not repeat its OPTION requests.
error_value on_protocol_reset(lunket_context*) {
  reset_request(reset_mode::keep_settings);
  return 0;
}

error_value run_server(int input_fd, int output_fd) {
  lunket_context* ctx = nullptr;
  error_value err = lunket_new(&ctx);
  if (err != 0) {
    reason_tell("server context creation failed: %s\n", error_text(err));
    return err;
  }
  const lunket_fd fds[2] = {lunket_fdopen(input_fd), lunket_fdopen(output_fd)};
  err = lunket_init_pipe_server(ctx, fds);
  if (err != 0) {
    reason_tell("%s: failed to initialize the server: %s\n", program_name, error_text(err));
    return err;
  }
  std::snprintf(hello_text, sizeof hello_text, "%s ready", program_name);
  lunket_set_hello(ctx, hello_text);

  for (const command_entry* entry = COMMAND_TABLE; entry->name != nullptr; ++entry) {
    err = lunket_register_command(ctx, entry->name, entry->handler, nullptr);
    if (err != 0) {
      reason_tell("%s: failed to the register commands with Lunket: %s\n", program_name,
                  error_text(err));
      return err;
    }
  }
  lunket_register_option_handler(ctx, on_option_request);
  lunket_register_reset_notify(ctx, on_protocol_reset);
  // While a dialog waits, the end of this input means the caller has gone.
  dialog_caller_input = input_fd;

  for (;;) {
    const error_value accepted = lunket_accept(ctx);
    if (accepted == make_error(ERR_EOF)) break;
    if (accepted != 0) {
      reason_tell("%s: Lunket accept problem: %s\n", program_name, error_text(accepted));
      break;
    }
    served = ctx;
    reason_set_sink(send_reason);
    caller_inquiry_set(inquire_served);
    err = lunket_process(ctx);
    if (err != 0) {
      reason_tell("%s: Lunket processing failed: %s\n", program_name, error_text(err));
    }
  }
  reason_set_sink(nullptr);
  caller_inquiry_set(nullptr);
  served = nullptr;
  dialog_caller_input = -1;
  lunket_release(ctx);
  return 0;
}

error_value serve_stdio() {
  return run_server(0, 1);
}
