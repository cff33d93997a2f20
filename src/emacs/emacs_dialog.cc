#include "emacs/emacs_dialog.h"

#include <cstdlib>
#include <cstring>

#include "emacs/emacs_connection.h"
#include "emacs/emacs_exchange.h"
#include "emacs/touch_file.h"
#include "secmem/secure_pool.h"
#include "server/caller_title.h"
#include "server/pin_buffer.h"

namespace {

constexpr const char* EMACS_GETPIN_LINE = "GETPIN\n";
constexpr const char* EMACS_CONFIRM_LINE = "CONFIRM\n";

unsigned digit_value(unsigned char c) {
  if (c <= '9') return c - 0x30u;
  if (c <= 'F') return c - 0x37u;
  return c - 0x57u;
}

void send_if_set(prompt_request* request, const char* keyword, const char* text) {
  if (text != nullptr) (void)emacs_send_command(request, keyword, text);
}

void note_failure(prompt_request* request, error_value value) {
  if (error_code(value) == ERR_CANCELED) request->user_canceled = 1;
  request->frontend_error = value;
}

// Reads the answer; an answer given up halfway drops the connection, so
// that its rest is never read as the answer to the next command.
error_value read_answer(prompt_request* request, char* buffer, std::size_t size, bool secret) {
  bool in_step;
  const error_value value =
      secret ? emacs_read_secret_reply(emacs_socket, request->timeout, buffer, size, &in_step)
             : emacs_read_reply_checked(emacs_socket, request->timeout, buffer, size, &in_step);
  if (!in_step) emacs_disconnect();
  return value;
}

// Sends the dialog command; 0x05000101 when it cannot leave, since a dialog
// that was never asked is not the user's "no".
error_value ask(const char* line) {
  emacs_drop_if_out_of_step();
  if (emacs_socket < 0) return make_error(ERR_GENERAL);
  if (emacs_send_text(emacs_socket, line) == 0) {
    emacs_disconnect();
    return make_error(ERR_GENERAL);
  }
  return 0;
}

int passphrase_dialog(prompt_request* request) {
  // Taken before GETPIN goes out: without it the answer would stay unread.
  char* answer = static_cast<char*>(secure_alloc(EMACS_ANSWER_SIZE));
  if (answer == nullptr) {
    request->frontend_error = make_error(ERR_ENOMEM);
    return -1;
  }
  error_value value = ask(EMACS_GETPIN_LINE);
  if (value == 0) value = read_answer(request, answer, EMACS_ANSWER_SIZE, true);
  if (value != 0) {
    secure_free(answer);
    note_failure(request, value);
    return -1;
  }
  const std::size_t length = emacs_percent_decode(answer);
  pin_buffer_reserve(request, static_cast<std::int32_t>(length + 1));
  if (request->pin != nullptr) std::memcpy(request->pin, answer, length + 1);
  secure_free(answer);
  // Emacs compares the two entries itself; success means they matched.
  if (request->repeat_label != nullptr) request->pin_repeated = 1;
  return 1;
}

int confirmation_dialog(prompt_request* request) {
  char reply[EMACS_COMMAND_RESULT_SIZE] = {};
  error_value value = ask(EMACS_CONFIRM_LINE);
  if (value == 0) value = read_answer(request, reply, sizeof reply, false);
  if (value != 0) {
    note_failure(request, value);
    return 0;
  }
  return 1;
}

}  // namespace

std::size_t emacs_percent_decode(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0';) {
    if (in[0] == '%' && in[1] != '\0' && in[2] != '\0') {
      const unsigned byte = (digit_value(static_cast<unsigned char>(in[1])) * 16 +
                             digit_value(static_cast<unsigned char>(in[2]))) &
                            0xFFu;
      *out++ = static_cast<char>(byte);
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return std::strlen(text);
}

void emacs_send_texts(prompt_request* request) {
  char* title = caller_title(request);
  send_if_set(request, "SETTITLE", title);
  std::free(title);
  send_if_set(request, "SETDESC", request->description);
  send_if_set(request, "SETERROR", request->error);
  send_if_set(request, "SETPROMPT",
              request->prompt != nullptr ? request->prompt : request->default_prompt);
  send_if_set(request, "SETREPEAT", request->repeat_label);
  send_if_set(request, "SETREPEATERROR", request->repeat_error);
  send_if_set(request, "SETOK", request->ok != nullptr ? request->ok : request->default_ok);
  send_if_set(request, "SETCANCEL",
              request->cancel != nullptr ? request->cancel : request->default_cancel);
  send_if_set(request, "SETNOTOK", request->notok);
}

int emacs_dialog(prompt_request* request) {
  int result;
  // A connection that went out of step since the last dialog (for example
  // Emacs closed it) is replaced before the dialog begins.
  emacs_drop_if_out_of_step();
  if (emacs_socket < 0 && emacs_connect() == 0) {
    request->frontend_error = make_error(ERR_GENERAL);
    result = request->pin != nullptr ? -1 : 0;
  } else {
    emacs_send_texts(request);
    result = request->pin != nullptr ? passphrase_dialog(request) : confirmation_dialog(request);
  }
  emacs_bump_touch_file(request->touch_file);
  return result;
}
