// Fuzz target: the request server, through the real serving loop and the
// program's command table, fed an arbitrary request stream on a pipe.
//
// Input: SCRIPT, a line feed, then the request bytes. SCRIPT tells the
// scripted front-end how to answer; the n-th dialog of a run takes the n-th
// step (cycling), a ','-separated list of one letter and its text:
//
//   y<text>           success; a passphrase dialog gets <text> as passphrase
//   r<text>           as y, and the two entries matched (repeat label set)
//   n                 result 0: not confirmed, or no passphrase
//   c                 the user cancelled (error value with code 99)
//   e<number>[ info]  front-end error value <number>, with optional info text
//   x                 failure without an error value
//
// An empty script answers every dialog with "y" and an empty passphrase.
//
// Checked on every run: the greeting comes first, and no answer line is
// longer than 1000 bytes (LF not counted).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dialog/pin_buffer.h"
#include "dialog/request.h"
#include "dialog/request_reset.h"
#include "error/error_value.h"
#include "fail.h"
#include "program/startup.h"
#include "route/prompt_hook.h"
#include "server/request_server.h"

namespace {

// A passphrase of at most this many bytes fits the smallest passphrase
// buffer, so the secure pool hands out blocks of the same sizes in every
// run and one run's leftovers cannot change the next one's results.
constexpr std::size_t PASSPHRASE_MAX = PIN_BUFFER_MIN_SIZE - 1;
constexpr std::size_t ANSWER_LINE_MAX = 1000;
constexpr const char* GREETING = "OK veilgate-emacs ready\n";

struct step {
  char action;
  std::string text;
};

std::vector<step> steps;
std::size_t next_step = 0;

void parse_script(const std::uint8_t* data, std::size_t size) {
  steps.clear();
  next_step = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != ',') continue;
    if (i > start) {
      const char* item = reinterpret_cast<const char*>(data + start);
      steps.push_back({item[0], std::string(item + 1, i - start - 1)});
    }
    start = i + 1;
  }
}

// Copies `text` up to its first NUL (the request record holds C strings).
void give_passphrase(prompt_request* request, const std::string& text) {
  std::size_t length = ::strnlen(text.c_str(), text.size());
  if (length > PASSPHRASE_MAX) length = PASSPHRASE_MAX;
  pin_buffer_reserve(request, static_cast<std::int32_t>(length + 1));
  if (request->pin == nullptr) return;
  std::memcpy(request->pin, text.data(), length);
  request->pin[length] = '\0';
}

int scripted_handler(prompt_request* request) {
  static const step default_step{'y', ""};
  const step& now = steps.empty() ? default_step : steps[next_step++ % steps.size()];
  switch (now.action) {
    case 'y':
    case 'r':
      if (request->pin != nullptr) give_passphrase(request, now.text);
      if (now.action == 'r' && request->repeat_label != nullptr) request->pin_repeated = 1;
      return 1;
    case 'n':
      return 0;
    case 'c':
      request->user_canceled = 1;
      request->frontend_error = make_error(ERR_CANCELED);
      return request->pin != nullptr ? -1 : 0;
    case 'e': {
      char* rest = nullptr;
      request->frontend_error = static_cast<error_value>(std::strtoul(now.text.c_str(), &rest, 10));
      request->frontend_error_loc = "fuzz";
      if (*rest == ' ') (void)text_set(&request->frontend_error_info, rest + 1);
      return request->pin != nullptr ? -1 : 0;
    }
    default:
      return request->pin != nullptr ? -1 : 0;
  }
}

// What the caller side read back: checked once the server is done.
struct answer_check {
  std::size_t total = 0;
  std::size_t line_length = 0;
  std::size_t longest_line = 0;
  std::string head;  // the first bytes, for the greeting
};

void drain(int fd, answer_check* check) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) {
      if (check->head.size() < std::strlen(GREETING)) check->head += buffer[i];
      if (buffer[i] == '\n') {
        check->line_length = 0;
      } else if (++check->line_length > check->longest_line) {
        check->longest_line = check->line_length;
      }
    }
    check->total += static_cast<std::size_t>(got);
  }
}

[[noreturn]] void fail(const char* what) {
  fuzz_fail("lunket_server_fuzz", what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startup_init("veilgate-emacs");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* lf = static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
  const std::size_t script_size = lf == nullptr ? size : static_cast<std::size_t>(lf - data);
  const std::uint8_t* requests = lf == nullptr ? data + size : lf + 1;
  const std::size_t requests_size = size - static_cast<std::size_t>(requests - data);
  parse_script(data, script_size);

  // The whole request stream waits in the pipe before the server starts, so
  // the run does not depend on how the bytes are scheduled.
  int to_server[2];
  int from_server[2];
  if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0) fail("pipe");
  const int capacity = fcntl(to_server[1], F_SETPIPE_SZ, 1 << 20);
  if (capacity < 0 || requests_size > static_cast<std::size_t>(capacity)) {
    close(to_server[0]);
    close(to_server[1]);
    close(from_server[0]);
    close(from_server[1]);
    return -1;  // larger than the pipe holds; not worth keeping
  }
  for (std::size_t done = 0; done < requests_size;) {
    const ssize_t put = write(to_server[1], requests + done, requests_size - done);
    if (put <= 0) fail("write to the request pipe");
    done += static_cast<std::size_t>(put);
  }
  close(to_server[1]);

  // The invisible character survives both resets; clear it so that runs
  // stay independent.
  text_clear(&current_request.invisible_char);
  reset_request(reset_mode::full);
  active_prompt_handler = scripted_handler;

  answer_check check;
  std::thread reader(drain, from_server[0], &check);
  const error_value served = run_server(to_server[0], from_server[1]);
  close(to_server[0]);
  close(from_server[1]);
  reader.join();
  close(from_server[0]);

  if (served != 0) fail("the server could not be set up");
  if (check.head != GREETING) fail("the answer does not start with the greeting");
  if (check.longest_line > ANSWER_LINE_MAX) fail("an answer line is longer than 1000 bytes");
  return 0;
}
