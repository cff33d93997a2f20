#include "emacs/emacs_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/caller_title.h"
#include "dialog/dialog_steps.h"
#include "dialog/dialog_texts.h"
#include "dialog/percent.h"
#include "dialog/pin_buffer.h"
#include "dialog/reason.h"
#include "emacs/emacs_connection.h"
#include "emacs/emacs_exchange.h"
#include "emacs/touch_file.h"
#include "secmem/secure_pool.h"
#include "secmem/stack_wipe.h"

namespace {

constexpr const char* EMACS_GETPIN_LINE = "GETPIN\n";
constexpr const char* EMACS_CONFIRM_LINE = "CONFIRM\n";

// Queues `text` as a command when it is set; counts the lines queued.
// A text that cannot be escaped is left out; a failed send fails all.
bool queue_if_set(const char* keyword, const char* text, int* queued) {
  if (text == nullptr) return true;
  const int result = emacs_queue_command(keyword, text);
  if (result == 1) ++*queued;
  return result >= 0;
}

// Reads the replies to the `count` text lines sent together, in order.
// Emacs refusing a text with "ERR" does not stop the dialog; a reply that
// ends any other way leaves the connection unusable, and the dialog fails
// with the reader's value (0x0500003E for a time-out).
error_value read_text_replies(const prompt_request* request, int count) {
  for (int i = 0; i < count; ++i) {
    char reply[EMACS_COMMAND_RESULT_SIZE] = {};
    const emacs_reply got = emacs_read_reply(emacs_socket, request->timeout, reply, sizeof reply);
    if (got.end != emacs_reply_end::answered) return got.value;
  }
  // Anything more came unasked; it must not be read as the answer.
  if (receive_fill != 0) {
    reason_tell("invalid response: more replies than requests\n");
    return make_error(ERR_GENERAL);
  }
  return 0;
}

// Asks the one question of this connection: connects unless a fresh
// connection is open, sends the texts in one write, reads their replies,
// sends `question` and reads its answer into `answer`.
error_value ask(prompt_request* request, const char* question, char* answer, std::size_t size,
                bool secret) {
  if (emacs_socket < 0) {
    const error_value opened = emacs_open(request->timeout);
    if (opened != 0) return opened;
  }
  const int texts = emacs_queue_texts(request);
  if (texts < 0 || emacs_flush(emacs_socket) == 0) return make_error(ERR_GENERAL);
  const error_value refused = read_text_replies(request, texts);
  if (refused != 0) return refused;
  // A question that cannot leave was never asked: that is not the user's "no".
  if (emacs_send_text(emacs_socket, question) == 0) return make_error(ERR_GENERAL);
  const emacs_reply got =
      secret ? emacs_read_secret_reply(emacs_socket, request->timeout, answer, size)
             : emacs_read_reply(emacs_socket, request->timeout, answer, size);
  return got.value;
}

int passphrase_dialog(prompt_request* request) {
  // Taken before anything is asked: without it the answer would stay unread.
  char* answer = static_cast<char*>(secure_alloc(EMACS_ANSWER_SIZE));
  if (answer == nullptr) {
    request->frontend_error = make_error(ERR_ENOMEM);
    return -1;
  }
  const error_value value = ask(request, EMACS_GETPIN_LINE, answer, EMACS_ANSWER_SIZE, true);
  if (value != 0) {
    secure_free(answer);
    note_failure(request, value, EMACS_ERROR_LOCATION);
    return -1;
  }
  const std::size_t length = percent_unescape(answer, answer);
  pin_buffer_reserve(request, static_cast<std::int32_t>(length + 1));
  if (request->pin != nullptr) std::memcpy(request->pin, answer, length + 1);
  secure_free(answer);
  // Emacs compares the two entries itself; success means they matched.
  if (request->repeat_label != nullptr) request->pin_repeated = 1;
  return 1;
}

int confirmation_dialog(prompt_request* request) {
  char reply[EMACS_COMMAND_RESULT_SIZE] = {};
  const error_value value = ask(request, EMACS_CONFIRM_LINE, reply, sizeof reply, false);
  if (value != 0) {
    note_failure(request, value, EMACS_ERROR_LOCATION);
    return 0;
  }
  return 1;
}

}  // namespace

int emacs_queue_texts(prompt_request* request) {
  int queued = 0;
  char* title = caller_title(request);
  bool sent = queue_if_set("SETTITLE", title, &queued);
  std::free(title);
  sent = sent && queue_if_set("SETDESC", request->description, &queued);
  sent = sent && queue_if_set("SETERROR", request->error, &queued);
  sent = sent &&
         queue_if_set("SETPROMPT", text_or_caller_default(request->prompt, request->default_prompt),
                      &queued);
  sent = sent && queue_if_set("SETREPEAT", request->repeat_label, &queued);
  sent = sent && queue_if_set("SETREPEATERROR", request->repeat_error, &queued);
  sent = sent &&
         queue_if_set("SETOK", text_or_caller_default(request->ok, request->default_ok), &queued);
  sent = sent &&
         queue_if_set("SETCANCEL", text_or_caller_default(request->cancel, request->default_cancel),
                      &queued);
  sent = sent && queue_if_set("SETNOTOK", request->notok, &queued);
  return sent ? queued : -1;
}

int emacs_dialog(prompt_request* request) {
  const int result =
      request->pin != nullptr ? passphrase_dialog(request) : confirmation_dialog(request);
  // One question per connection: a reply that comes late, or comes twice,
  // has nothing left to be taken for.
  emacs_disconnect();
  emacs_bump_touch_file(request->touch_file);
  wipe_stack_below();
  return result;
}
