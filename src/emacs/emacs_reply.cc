// Reading one reply of Emacs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/reason.h"
#include "emacs/emacs_exchange.h"
#include "secmem/secure_pool.h"
#include "secmem/wipe.h"
#include "sys/syscalls.h"

namespace {

// Waits until `fd` is readable, the wait's deadline passes or the caller
// goes; a failed wait is reported.
sys_event wait_readable(int fd, emacs_wait* wait) {
  const sys_event waited = sys_wait_for(fd, POLLIN, wait->until, &wait->caller);
  if (waited == sys_event::failed) reason_tell_errno("poll");
  return waited;
}

// A status line ("S WORD [text]"): "S SHOWN" starts the answer clock when
// the wait asks for it; every other word is ignored, as is a second SHOWN.
void handle_status(const char* line, emacs_wait* wait) {
  const char* word = line[1] == '\0' ? line + 1 : line + 2;
  const std::size_t length = std::strlen(EMACS_STATUS_SHOWN);
  const bool shown = std::strncmp(word, EMACS_STATUS_SHOWN, length) == 0 &&
                     (word[length] == '\0' || word[length] == ' ');
  if (!shown || !wait->clock_on_shown || wait->shown) return;
  wait->shown = true;
  wait->until = sys_deadline::after_seconds(wait->answer_seconds);
}

char* next_line_feed(char* from, const char* end) {
  return static_cast<char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
}

// A malformed line of a passphrase answer may be the passphrase itself, so
// there it is reported by its length only.
void report_invalid_line(const char* line, bool conceal) {
  if (conceal) {
    reason_tell("invalid response: [%zu bytes not shown]\n", std::strlen(line));
  } else {
    reason_tell("invalid response: %s\n", line);
  }
}

enum class line_result { go_on, done };

bool is_inquiry(const char* line) {
  const std::size_t length = std::strlen(EMACS_INQUIRE);
  return std::strncmp(line, EMACS_INQUIRE, length) == 0 &&
         (line[length] == ' ' || line[length] == '\0');
}

// Handles one complete reply line (its line feed already replaced by a NUL).
// On `done`, `*got` is how the reply ended.
line_result handle_line(emacs_link* link, char* line, char* result, std::size_t size,
                        std::size_t* total, emacs_reply* got, bool conceal, emacs_wait* wait) {
  if (line[0] == 'D' && line[1] == ' ') {
    const char* data = line + 2;
    const std::size_t len = std::strlen(data);
    if (len == 0) return line_result::go_on;
    if (*total + len + 1 > size) {
      *got = {make_error(ERR_GENERAL), emacs_reply_end::failed};  // the rest stays unread
      return line_result::done;
    }
    std::memcpy(result + *total, data, len);
    *total += len;
    result[*total] = '\0';
    return line_result::go_on;
  }
  if (line[0] == 'O' && line[1] == 'K' && (line[2] == '\0' || line[2] == ' ')) {
    *got = {0, emacs_reply_end::answered};
    return line_result::done;
  }
  if (std::strncmp(line, "ERR ", 4) == 0) {
    errno = 0;
    const unsigned long number = std::strtoul(line + 4, nullptr, 10);
    // An "ERR" is never success, nor an error without a code: a value whose
    // code part is 0 (0 itself, or no number at all) is a general error.
    const bool usable = errno != ERANGE && number <= 0xFFFFFFFFul &&
                        error_code(static_cast<error_value>(number)) != 0;
    *got = {usable ? static_cast<error_value>(number) : make_error(ERR_GENERAL),
            emacs_reply_end::answered};
    return line_result::done;
  }
  if (line[0] == '#') return line_result::go_on;
  if (is_inquiry(line)) {
    if (wait->on_inquiry != nullptr) {
      wait->on_inquiry(link, line, wait);
    } else {
      secure_wipe(line, std::strlen(line));
    }
    return line_result::go_on;
  }
  if (line[0] == 'S' && (line[1] == ' ' || line[1] == '\0')) {
    handle_status(line, wait);
    return line_result::go_on;
  }
  report_invalid_line(line, conceal);
  return line_result::go_on;
}

// Keeps the bytes from `from` to the end of the held bytes, at the front.
void keep_from(emacs_link* link, const char* from) {
  link->receive_fill -= static_cast<std::size_t>(from - link->receive_buffer);
  std::memmove(link->receive_buffer, from, link->receive_fill);
}

// The buffer comes from the secure pool on first use and stays there for
// the life of the process, overwritten whenever a connection ends.
bool have_receive_buffer(emacs_link* link) {
  if (link->receive_buffer == nullptr) {
    link->receive_buffer = static_cast<char*>(secure_alloc(EMACS_RECEIVE_BUFFER_SIZE));
  }
  return link->receive_buffer != nullptr;
}

// One deadline for the whole reply (the wait's, which may move once, on
// "S SHOWN"): a peer that trickles bytes cannot keep a reply open past it.
emacs_reply read_reply(emacs_link* link, emacs_wait* wait, char* result, std::size_t size,
                       bool conceal) {
  const int fd = link->emacs_socket;
  if (!have_receive_buffer(link)) return {make_error(ERR_ENOMEM), emacs_reply_end::failed};
  std::size_t total = 0;
  bool discarding = false;

  for (;;) {
    // First the lines already held: they may have come with an earlier reply.
    char* line = link->receive_buffer;
    char* const end = link->receive_buffer + link->receive_fill;
    if (discarding) {
      // The rest of an over-long line is dropped up to its line feed.
      char* const lf = next_line_feed(line, end);
      line = lf == nullptr ? end : lf + 1;
      discarding = lf == nullptr;
    }
    for (char* lf; (lf = next_line_feed(line, end)) != nullptr; line = lf + 1) {
      *lf = '\0';
      emacs_reply got{};
      if (handle_line(link, line, result, size, &total, &got, conceal, wait) == line_result::done) {
        keep_from(link, lf + 1);
        return got;
      }
    }
    if (line == link->receive_buffer && link->receive_fill == EMACS_RECEIVE_SIZE) {
      // A line longer than the buffer. Its tail must never be read as lines
      // of its own (a "D" inside a long comment would become data the user
      // never gave): the whole line is dropped. Data this long cannot be
      // an answer the program accepts, so a data line fails the reply.
      if (line[0] == 'D' && line[1] == ' ')
        return {make_error(ERR_GENERAL), emacs_reply_end::failed};
      if (line[0] != '#') {
        reason_tell("invalid response: line longer than %zu bytes dropped\n", EMACS_RECEIVE_SIZE);
      }
      discarding = true;
      line = end;
    }
    keep_from(link, line);

    switch (wait_readable(fd, wait)) {
      case sys_event::ready:
        break;
      case sys_event::timed_out:
        wait->end = emacs_wait_end::timed_out;
        return {make_error(ERR_TIMEOUT), emacs_reply_end::timed_out};
      case sys_event::end_seen:
        wait->end = emacs_wait_end::caller_gone;
        return {make_error(ERR_GENERAL), emacs_reply_end::failed};
      case sys_event::failed:
        return {make_error(ERR_GENERAL), emacs_reply_end::failed};
    }
    errno = 0;
    const ssize_t got = sys.recv(fd, link->receive_buffer + link->receive_fill,
                                 EMACS_RECEIVE_SIZE - link->receive_fill, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      reason_tell_errno("recv");
      return {make_error(ERR_GENERAL), emacs_reply_end::failed};
    }
    // The stream ended before "OK" or "ERR": that is no answer.
    if (got == 0) return {make_error(ERR_GENERAL), emacs_reply_end::closed};
    link->receive_fill += static_cast<std::size_t>(got);
    link->receive_buffer[link->receive_fill] = '\0';
  }
}

}  // namespace

emacs_reply emacs_read_reply(emacs_link* link, emacs_wait* wait, char* result, std::size_t size) {
  return read_reply(link, wait, result, size, false);
}

emacs_reply emacs_read_secret_reply(emacs_link* link, emacs_wait* wait, char* result,
                                    std::size_t size) {
  return read_reply(link, wait, result, size, true);
}

emacs_reply emacs_read_reply(emacs_link* link, int timeout_seconds, char* result,
                             std::size_t size) {
  emacs_wait wait = emacs_wait::within(timeout_seconds);
  return read_reply(link, &wait, result, size, false);
}

emacs_reply emacs_read_secret_reply(emacs_link* link, int timeout_seconds, char* result,
                                    std::size_t size) {
  emacs_wait wait = emacs_wait::within(timeout_seconds);
  return read_reply(link, &wait, result, size, true);
}

void emacs_drop_received(emacs_link* link) {
  if (link->receive_buffer != nullptr) secure_wipe(link->receive_buffer, EMACS_RECEIVE_BUFFER_SIZE);
  link->receive_fill = 0;
}
