#include "emacs/emacs_dialog.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/caller_input.h"
#include "dialog/caller_title.h"
#include "dialog/dialog_steps.h"
#include "dialog/dialog_texts.h"
#include "dialog/percent.h"
#include "dialog/pin_buffer.h"
#include "dialog/program_name.h"
#include "dialog/reason.h"
#include "dialog/touch_file.h"
#include "emacs/emacs_connection.h"
#include "emacs/emacs_exchange.h"
#include "emacs/emacs_inquiry.h"
#include "secmem/secure_pool.h"
#include "secmem/stack_wipe.h"

namespace {

// A note for the user about this dialog: on stderr, and (through the
// reasons, dialog/reason.h) on a comment line for a caller that talks
// Lunket, so that its log shows it.
void tell_caller(const prompt_request*, const char* note) {
  reason_tell("%s: %s\n", program_name, note);
}

// The keyword of each text line queued, in order, for the replies.
struct queued_texts {
  const char* keywords[16];
  int count = 0;
};

// Queues `text` as a command when it is set. A text that cannot be escaped
// is left out; one too long for a line is cut, and the caller told; a
// failed send fails all.
bool queue_if_set(emacs_link* link, const prompt_request* request, const char* keyword,
                  const char* text, queued_texts* queued, emacs_wait* wait) {
  if (text == nullptr) return true;
  const emacs_queued result = emacs_queue_command(link, keyword, text, wait);
  if (result == emacs_queued::failed) return false;
  if (result == emacs_queued::left_out) return true;
  queued->keywords[queued->count++] = keyword;
  if (result == emacs_queued::cut) {
    char note[200];
    std::snprintf(note, sizeof note,
                  "the %s text is longer than an Emacs line of %zu bytes; it is cut, "
                  "and the cut is marked in the question",
                  keyword, EMACS_LINE_MAX);
    tell_caller(request, note);
  }
  return true;
}

// The texts of a new passphrase's meter and generate action: a question
// can do without them.
bool is_meter_text(const char* keyword) {
  for (const char* word :
       {EMACS_SET_QUALITY_BAR, EMACS_SET_QUALITY_BAR_TT, EMACS_SET_GENPIN, EMACS_SET_GENPIN_TT}) {
    if (std::strcmp(keyword, word) == 0) return true;
  }
  return false;
}

// Reads the replies to the text lines sent together, in order. A text that
// Emacs refuses would leave the question without it, so the dialog fails
// with Emacs's value and says which text; a reply that ends any other way
// leaves the connection unusable, and the dialog fails with the reader's
// value (0x0500003E for a time-out).
error_value read_text_replies(emacs_link* link, const prompt_request* request,
                              const queued_texts& queued, emacs_wait* wait) {
  for (int i = 0; i < queued.count; ++i) {
    char reply[EMACS_COMMAND_RESULT_SIZE] = {};
    const emacs_reply got = emacs_read_reply(link, wait, reply, sizeof reply);
    if (got.end != emacs_reply_end::answered) return got.value;
    if (got.value != 0 && error_code(got.value) == ERR_UNKNOWN_COMMAND &&
        is_meter_text(queued.keywords[i])) {
      // An Emacs with an older package: the question goes without it.
      char note[200];
      std::snprintf(note, sizeof note,
                    "Emacs does not know the %s text; the question is asked without it",
                    queued.keywords[i]);
      tell_caller(request, note);
      continue;
    }
    if (got.value != 0) {
      char note[200];
      std::snprintf(note, sizeof note,
                    "Emacs refused the %s text (ERR %lu); the question is not asked",
                    queued.keywords[i], static_cast<unsigned long>(got.value));
      tell_caller(request, note);
      return got.value;
    }
  }
  // Anything more came unasked; it must not be read as the answer.
  if (link->receive_fill != 0) {
    reason_tell("invalid response: more replies than requests\n");
    return make_error(ERR_GENERAL);
  }
  return 0;
}

bool emacs_queue_texts(emacs_link* link, prompt_request* request, queued_texts* queued,
                       emacs_wait* wait);

// The reason word of a CANCEL line for a wait that ended without an answer.
const char* cancel_reason(const emacs_wait& wait) {
  switch (wait.end) {
    case emacs_wait_end::timed_out:
      return EMACS_CANCEL_TIMEOUT;
    case emacs_wait_end::caller_gone:
      return EMACS_CANCEL_GONE;
    case emacs_wait_end::none:
      break;
  }
  return EMACS_CANCEL_ENDED;
}

// The dialog's bounds: its texts, its question and the answer take at most
// the time-out; the clock restarts when Emacs says the question is shown,
// and the wait for that is bounded by the time-out once more, so that a
// question queued behind others in Emacs keeps its time while a dead Emacs
// still cannot hold the caller for ever.
emacs_wait dialog_wait(const prompt_request* request) {
  const int seconds = request->timeout;
  emacs_wait wait = emacs_wait::within(seconds);
  wait.caller.fd = dialog_caller_input;
  wait.answer_seconds = seconds;
  if (request->pin != nullptr) {
    wait.on_inquiry = emacs_answer_inquiry;
    wait.quality_asked = request->quality_bar != nullptr;
    wait.genpin_asked = request->genpin_label != nullptr;
  }
  return wait;
}

// From the question on: the wait for "S SHOWN", then the answer's clock.
void await_shown(emacs_wait* wait) {
  wait->clock_on_shown = true;
  if (wait->answer_seconds < 0) return;
  const long left = wait->until.remaining_ms();
  wait->until = sys_deadline::after_milliseconds(left + 1000L * wait->answer_seconds);
}

// A send that did not go through: the value for the caller.
error_value send_failure(const emacs_wait& wait) {
  return make_error(wait.end == emacs_wait_end::timed_out ? ERR_TIMEOUT : ERR_GENERAL);
}

// The exchange of one question on an open connection: the texts in one
// write, their replies, `question` and its answer into `answer`. A question
// left open when the exchange ends without its answer is withdrawn with
// CANCEL; one whose line did not leave whole was never asked, which is not
// the user's "no".
error_value exchange(emacs_link* link, prompt_request* request, emacs_wait* wait,
                     const char* question, char* answer, std::size_t size, bool secret) {
  queued_texts queued;
  if (!emacs_queue_texts(link, request, &queued, wait) || emacs_flush(link, wait) != 0) {
    return send_failure(*wait);
  }
  const error_value refused = read_text_replies(link, request, queued, wait);
  if (refused != 0) return refused;
  if (emacs_queue_text(link, question, wait) != 0 || emacs_send_text(link, "\n", wait) != 0) {
    return send_failure(*wait);
  }
  await_shown(wait);
  const emacs_reply got = secret ? emacs_read_secret_reply(link, wait, answer, size)
                                 : emacs_read_reply(link, wait, answer, size);
  if (got.end == emacs_reply_end::failed || got.end == emacs_reply_end::timed_out) {
    emacs_send_cancel(link, *wait, cancel_reason(*wait));
  }
  return got.value;
}

// Asks the one question of this connection.
error_value ask(emacs_link* link, prompt_request* request, const char* question, char* answer,
                std::size_t size, bool secret) {
  emacs_wait wait = dialog_wait(request);
  const error_value value = exchange(link, request, &wait, question, answer, size, secret);
  if (wait.end == emacs_wait_end::caller_gone) {
    tell_caller(request, "the caller closed its input; the question in Emacs is withdrawn");
  }
  return value;
}

int passphrase_dialog(emacs_link* link, prompt_request* request) {
  // Taken before anything is asked: without it the answer would stay unread.
  char* answer = static_cast<char*>(secure_alloc(EMACS_ANSWER_SIZE));
  if (answer == nullptr) {
    request->frontend_error = make_error(ERR_ENOMEM);
    return -1;
  }
  const error_value value = ask(link, request, EMACS_GETPIN, answer, EMACS_ANSWER_SIZE, true);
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

int confirmation_dialog(emacs_link* link, prompt_request* request) {
  char reply[EMACS_COMMAND_RESULT_SIZE] = {};
  const char* question = request->one_button != 0 ? EMACS_MESSAGE : EMACS_CONFIRM;
  const error_value value = ask(link, request, question, reply, sizeof reply, false);
  if (value != 0) {
    note_failure(request, value, EMACS_ERROR_LOCATION);
    return 0;
  }
  return 1;
}

// Queues the request's texts (title first) as commands for the link;
// false when a full send buffer could not be sent.
bool emacs_queue_texts(emacs_link* link, prompt_request* request, queued_texts* queued,
                       emacs_wait* wait) {
  char* title = caller_title(request);
  bool sent = queue_if_set(link, request, EMACS_SET_TITLE, title, queued, wait);
  std::free(title);
  const auto queue = [&](const char* keyword, const char* text) {
    sent = sent && queue_if_set(link, request, keyword, text, queued, wait);
  };
  queue(EMACS_SET_DESCRIPTION, request->description);
  queue(EMACS_SET_ERROR, request->error);
  queue(EMACS_SET_PROMPT, text_or_caller_default(request->prompt, request->default_prompt));
  queue(EMACS_SET_REPEAT, request->repeat_label);
  queue(EMACS_SET_REPEAT_ERROR, request->repeat_error);
  queue(EMACS_SET_OK, text_or_caller_default(request->ok, request->default_ok));
  queue(EMACS_SET_CANCEL, text_or_caller_default(request->cancel, request->default_cancel));
  queue(EMACS_SET_NOT_OK, request->notok);
  if (request->pin != nullptr) {
    // A new passphrase's meter and generate action, as far as the caller
    // asked for them; without them the question is as before.
    queue(EMACS_SET_QUALITY_BAR, request->quality_bar);
    if (request->quality_bar != nullptr) queue(EMACS_SET_QUALITY_BAR_TT, request->quality_bar_tt);
    queue(EMACS_SET_GENPIN, request->genpin_label);
    if (request->genpin_label != nullptr) queue(EMACS_SET_GENPIN_TT, request->genpin_tt);
  }
  return sent;
}

}  // namespace

int emacs_dialog(emacs_link* link, prompt_request* request) {
  assert(link->emacs_socket >= 0);
  const int result = request->pin != nullptr ? passphrase_dialog(link, request)
                                             : confirmation_dialog(link, request);
  // One question per connection: a reply that comes late, or comes twice,
  // has nothing left to be taken for.
  emacs_disconnect(link);
  bump_touch_file(request->touch_file);
  wipe_stack_below();
  return result;
}
