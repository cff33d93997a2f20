/*
 * Sends each reason to standard error, remembers it as the last one told, and passes it to the
 * current sink or, without one, to a ring of waiting lines. Sink, ring and last line get the same
 * cleaned and cut text. Setting a sink or calling reason_send_waiting() empties the ring, oldest
 * line first. The state is static, so texts returned from here change with later calls.
 */
#include "dialog/reason.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dialog/program_name.h"
#include "sys/syscalls.h"

namespace {

// "# " + program name + ": " + text + LF fits here.
constexpr std::size_t REASON_LINE_SIZE = REASON_TEXT_MAX + PROGRAM_NAME_MAX + 8;

// The oldest line sits at waiting_first, and the next one goes waiting_count slots further on,
// modulo REASON_WAITING_MAX.
char waiting[REASON_WAITING_MAX][REASON_LINE_SIZE];
int waiting_first = 0;
int waiting_count = 0;
reason_sink current_sink = nullptr;
char last_told[REASON_LINE_SIZE];
char socket_tried[REASON_TEXT_MAX];

// "<name>: <text>" in `out`, one line: the stderr form without its LF.
void comment_text(const char* line, char* out, std::size_t size) {
  const std::size_t name_length = std::strlen(program_name);
  const char* text = line;
  if (std::strncmp(line, program_name, name_length) == 0 && line[name_length] == ':' &&
      line[name_length + 1] == ' ') {
    text = line + name_length + 2;
  }
  const int length = std::snprintf(out, size, "%s: %s", program_name, text);
  const std::size_t used = length < 0 ? 0 : static_cast<std::size_t>(length);
  // snprintf() returns the length it wanted to write, so for a cut line the end is taken from the
  // buffer size instead.
  std::size_t end = used < size ? used : size - 1;
  while (end > 0 && (out[end - 1] == '\n' || out[end - 1] == ' ')) --end;
  out[end] = '\0';
  for (std::size_t i = 0; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if (byte < 0x20 || byte == 0x7F) out[i] = ' ';
  }
}

void keep(const char* text) {
  // In a full ring this is the oldest slot: with first 3 and count 8, (3 + 8) % 8 is 3, so that
  // line is overwritten and waiting_first moves on to 4.
  const int slot = (waiting_first + waiting_count) % REASON_WAITING_MAX;
  std::snprintf(waiting[slot], REASON_LINE_SIZE, "%s", text);
  if (waiting_count < REASON_WAITING_MAX) {
    ++waiting_count;
  } else {
    waiting_first = (waiting_first + 1) % REASON_WAITING_MAX;
  }
}

}  // namespace

void reason_tell(const char* format, ...) {
  // Standard error gets the whole line; the caller and the record a cut one.
  va_list args;
  va_start(args, format);
  va_list again;
  // The first formatting uses up `args`, so the second needs a copy made beforehand.
  va_copy(again, args);
  std::vfprintf(stderr, format, args);
  va_end(args);
  char line[REASON_TEXT_MAX];
  const int length = std::vsnprintf(line, sizeof line, format, again);
  va_end(again);
  if (length < 0) return;
  comment_text(line, last_told, sizeof last_told);
  if (current_sink != nullptr) {
    current_sink(last_told);
  } else {
    keep(last_told);
  }
}

void reason_tell_errno(const char* what) {
  // Taken before anything else and put back at the end, since writing the message may change
  // errno.
  const int error_number = errno;
  reason_tell("%s: %s\n", what, std::strerror(error_number));
  errno = error_number;
}

void reason_set_sink(reason_sink sink) {
  current_sink = sink;
  if (sink == nullptr) return;
  for (; waiting_count > 0; --waiting_count) {
    sink(waiting[waiting_first]);
    waiting_first = (waiting_first + 1) % REASON_WAITING_MAX;
  }
}

void reason_send_waiting(int fd) {
  for (; waiting_count > 0; --waiting_count) {
    // The three extra bytes hold "# " and the LF, so a kept line of full length is not cut.
    char line[REASON_LINE_SIZE + 3];
    const int length = std::snprintf(line, sizeof line, "# %s\n", waiting[waiting_first]);
    waiting_first = (waiting_first + 1) % REASON_WAITING_MAX;
    // The caller may be gone already; nothing is left to tell it then.
    if (length > 0) (void)sys_write_all(fd, line, static_cast<std::size_t>(length));
  }
}

const char* reason_last() {
  // Without the program's name, which every line starts with.
  const std::size_t name_length = std::strlen(program_name);
  // An empty line, as reason_forget() leaves it, is returned as it is.
  if (std::strncmp(last_told, program_name, name_length) != 0) return last_told;
  return last_told[name_length] == ':' ? last_told + name_length + 2 : last_told;
}

void reason_forget() {
  last_told[0] = '\0';
}

void reason_note_socket(const char* path) {
  std::snprintf(socket_tried, sizeof socket_tried, "%s", path);
}

const char* reason_socket() {
  return socket_tried;
}
