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
// One line to Emacs: a "D" line of at most EMACS_DATA_LINE_MAX bytes, its
// line feed included. Both blocks are small, so that they are found in a
// pool whose free space lies in pieces.
constexpr std::size_t REPLY_LINE_SIZE = EMACS_DATA_LINE_MAX + 1;

// Sends `length` bytes of `text` to Emacs; false when they did not all go.
bool send_to_emacs(emacs_link* link, const char* text, std::size_t length, emacs_wait* wait) {
  std::size_t sent = 0;
  return sys_send_until(link->emacs_socket, text, length, 0, wait->until, &wait->caller, &sent) ==
         sys_event::ready;
}

// The answer for a failed inquiry, which carries no secret: "CAN" or an
// "ERR" line.
void send_failure(emacs_link* link, error_value result, emacs_wait* wait) {
  char text[80];
  const int length = error_code(result) == ERR_CANCELED
                         ? std::snprintf(text, sizeof text, "%s\n", EMACS_INQUIRY_CANCELLED)
                         : std::snprintf(text, sizeof text, "ERR %lu %s\n",
                                         static_cast<unsigned long>(result), error_text(result));
  (void)send_to_emacs(link, text, static_cast<std::size_t>(length), wait);
}

// Sends `data` escaped in "D" lines built one at a time in `line`, each
// overwritten once sent, and "END".
void send_data(emacs_link* link, const char* data, std::size_t length, char* line,
               emacs_wait* wait) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    // "D ", the escaped bytes and a line feed.
    if (at != 0 && at + percent_width(byte) + 1 > EMACS_DATA_LINE_MAX) {
      line[at++] = '\n';
      const bool sent = send_to_emacs(link, line, at, wait);
      secure_wipe(line, at);
      at = 0;
      if (!sent) return;  // the connection is broken; the answer's read says so
    }
    if (at == 0) {
      line[at++] = 'D';
      line[at++] = ' ';
    }
    at += percent_put(byte, line + at);
  }
  if (at != 0) {
    line[at++] = '\n';
    const bool sent = send_to_emacs(link, line, at, wait);
    secure_wipe(line, at);
    if (!sent) return;
  }
  char end[8];
  const int end_length = std::snprintf(end, sizeof end, "%s\n", EMACS_INQUIRY_END);
  (void)send_to_emacs(link, end, static_cast<std::size_t>(end_length), wait);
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
                        caller_inquiry_deadline(wait.until), answer, ANSWER_SIZE, length);
}

}  // namespace

void emacs_answer_inquiry(emacs_link* link, char* line, emacs_wait* wait) {
  const std::size_t line_length = std::strlen(line);
  char* word = line + std::strlen(EMACS_INQUIRE);
  while (*word == ' ') ++word;
  char* argument = word + std::strcspn(word, " ");
  if (*argument == ' ') *argument++ = '\0';

  char* answer = static_cast<char*>(secure_alloc(ANSWER_SIZE));
  char* reply = static_cast<char*>(secure_alloc(REPLY_LINE_SIZE));
  if (answer == nullptr || reply == nullptr) {
    // No block for the answer: Emacs still gets one, so that it stops waiting.
    secure_wipe(line, line_length);
    send_failure(link, make_error(ERR_ENOMEM), wait);
  } else {
    std::size_t length = 0;
    const error_value result = ask_caller(word, argument, *wait, answer, &length);
    secure_wipe(line, line_length);
    if (result != 0) {
      send_failure(link, result, wait);
    } else {
      send_data(link, answer, length, reply, wait);
    }
  }
  if (answer != nullptr) secure_free(answer);
  if (reply != nullptr) secure_free(reply);
}
