#include "emacs/emacs_inquiry.h"

#include <cstdio>
#include <cstring>

#include "contract/percent_escape.h"
#include "dialog/caller_inquiry.h"
#include "dialog/percent.h"
#include "secmem/secure_pool.h"
#include "secmem/wipe.h"
#include "sys/syscalls.h"

namespace {

// The caller's answer: one wire line of data at most, and its NUL.
constexpr std::size_t ANSWER_SIZE = 1002;
// The line to Emacs: that answer escaped, in "D " lines, and "END".
constexpr std::size_t REPLY_SIZE = 3 * ANSWER_SIZE + 64;

// The earlier of the question's deadline and the inquiry's own limit.
sys_deadline inquiry_deadline(const emacs_wait& wait) {
  const sys_deadline own = sys_deadline::after_milliseconds(EMACS_INQUIRY_MS);
  if (wait.until.unlimited) return own;
  return wait.until.remaining_ms() < own.remaining_ms() ? wait.until : own;
}

// Writes the answer to Emacs into `reply`; returns its length.
std::size_t build_reply(error_value result, const char* data, std::size_t length, char* reply) {
  if (error_code(result) == ERR_CANCELED) {
    return static_cast<std::size_t>(
        std::snprintf(reply, REPLY_SIZE, "%s\n", EMACS_INQUIRY_CANCELLED));
  }
  if (result != 0) {
    return static_cast<std::size_t>(std::snprintf(
        reply, REPLY_SIZE, "ERR %lu %s\n", static_cast<unsigned long>(result), error_text(result)));
  }
  std::size_t at = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    // "D " and a line feed around at most EMACS_DATA_LINE_MAX bytes.
    if (i == 0 || at - line_start + percent_width(byte) + 1 > EMACS_DATA_LINE_MAX) {
      if (i != 0) reply[at++] = '\n';
      line_start = at;
      reply[at++] = 'D';
      reply[at++] = ' ';
    }
    at += percent_put(byte, reply + at);
  }
  if (length != 0) reply[at++] = '\n';
  at += static_cast<std::size_t>(
      std::snprintf(reply + at, REPLY_SIZE - at, "%s\n", EMACS_INQUIRY_END));
  return at;
}

// The caller's answer to the inquiry `word` (with `argument`), or why not.
error_value ask_caller(const char* word, char* argument, const emacs_wait& wait, char* answer,
                       std::size_t* length) {
  const bool quality = std::strcmp(word, EMACS_INQUIRE_QUALITY) == 0;
  const bool genpin = std::strcmp(word, EMACS_INQUIRE_GENPIN) == 0;
  if (!(quality && wait.quality_asked) && !(genpin && wait.genpin_asked)) {
    return make_error(ERR_NOT_IMPLEMENTED);
  }
  const std::size_t argument_length = quality ? percent_unescape(argument, argument) : 0;
  return caller_inquire(quality ? INQUIRY_QUALITY : INQUIRY_GENPIN, argument, argument_length,
                        inquiry_deadline(wait), answer, ANSWER_SIZE, length);
}

}  // namespace

void emacs_answer_inquiry(emacs_link* link, char* line, emacs_wait* wait) {
  const std::size_t line_length = std::strlen(line);
  char* word = line + std::strlen(EMACS_INQUIRE);
  while (*word == ' ') ++word;
  char* argument = word + std::strcspn(word, " ");
  if (*argument == ' ') *argument++ = '\0';

  char* answer = static_cast<char*>(secure_alloc(ANSWER_SIZE));
  char* reply = static_cast<char*>(secure_alloc(REPLY_SIZE));
  if (answer == nullptr || reply == nullptr) {
    // No block for the answer: Emacs still gets one, so it stops waiting.
    char refusal[80];
    const int length = std::snprintf(refusal, sizeof refusal, "ERR %lu %s\n",
                                     static_cast<unsigned long>(make_error(ERR_ENOMEM)),
                                     error_text(make_error(ERR_ENOMEM)));
    std::size_t sent = 0;
    (void)sys_send_until(link->emacs_socket, refusal, static_cast<std::size_t>(length), 0,
                         wait->until, &wait->caller, &sent);
  } else {
    std::size_t length = 0;
    const error_value result = ask_caller(word, argument, *wait, answer, &length);
    secure_wipe(line, line_length);
    const std::size_t reply_length = build_reply(result, answer, length, reply);
    std::size_t sent = 0;
    // A failed send leaves the connection broken; the answer's read says so.
    (void)sys_send_until(link->emacs_socket, reply, reply_length, 0, wait->until, &wait->caller,
                         &sent);
  }
  secure_wipe(line, line_length);
  if (answer != nullptr) secure_free(answer);
  if (reply != nullptr) secure_free(reply);
}
