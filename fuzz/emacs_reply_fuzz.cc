// Fuzz target: emacs_read_reply() fed arbitrary reply bytes in arbitrary
// pieces, through the system-call seam (no descriptor is touched).
//
// Input: two control bytes, then the reply bytes.
//   byte 0, bits 0-1: result buffer of 16, 256 or 1002 bytes (3 wraps to 16)
//   byte 0, bits 2-3: what follows the last byte: end of stream, a time-out,
//                     a failed wait, a failed receive
//   byte 0, bit 4:    some waits and receives are interrupted (EINTR)
//   byte 1:           seed of the piece sizes (1 to 64 bytes per receive)
//
// The same bytes are then read again in one piece per receive, and both
// reads must give the same result and the same data: how a reply is cut up
// on the way must not change what it means.
#include <sys/select.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "emacs/emacs_exchange.h"
#include "error/error_value.h"
#include "fail.h"
#include "sys/syscalls.h"

namespace {

constexpr std::size_t RESULT_SIZES[] = {16, 256, 1002, 16};
constexpr int FAKE_FD = 7;
constexpr int INTERRUPTIONS_MAX = 16;

enum class ending { end_of_stream, timed_out, wait_failed, receive_failed };

struct feed {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
  ending after = ending::end_of_stream;
  bool interrupt = false;
  bool whole = false;  // one receive hands out everything asked for
  std::uint32_t seed = 1;
  int interruptions = 0;
};

feed source;

std::uint32_t next_random() {
  // xorshift32: cheap and fixed by the input.
  std::uint32_t x = source.seed;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  source.seed = x;
  return x;
}

bool interrupt_now() {
  if (!source.interrupt || source.interruptions >= INTERRUPTIONS_MAX) return false;
  if (next_random() % 4 != 0) return false;
  ++source.interruptions;
  errno = EINTR;
  return true;
}

int fake_select(int, fd_set*, fd_set*, fd_set*, timeval*) {
  if (interrupt_now()) return -1;
  if (source.offset < source.size) return 1;
  switch (source.after) {
    case ending::timed_out:
      return 0;
    case ending::wait_failed:
      errno = EBADF;
      return -1;
    default:
      return 1;
  }
}

ssize_t fake_recv(int fd, void* buf, size_t count, int) {
  if (fd != FAKE_FD) std::abort();
  if (interrupt_now()) return -1;
  const std::size_t left = source.size - source.offset;
  if (left == 0) {
    if (source.after == ending::receive_failed) {
      errno = ECONNRESET;
      return -1;
    }
    return 0;
  }
  std::size_t piece = source.whole ? count : 1 + next_random() % 64;
  if (piece > count) piece = count;
  if (piece > left) piece = left;
  std::memcpy(buf, source.bytes + source.offset, piece);
  source.offset += piece;
  return static_cast<ssize_t>(piece);
}

struct outcome {
  error_value value;
  bool in_step;
  std::unique_ptr<char[]> result;
};

// The result buffer is a heap block of exactly `result_size` bytes, so the
// address sanitizer sees any write past it.
outcome read_reply(std::size_t result_size) {
  outcome out{0, false, std::make_unique<char[]>(result_size)};
  std::memset(out.result.get(), 'R', result_size);
  out.result[0] = '\0';
  out.value = emacs_read_reply_checked(FAKE_FD, 5, out.result.get(), result_size, &out.in_step);
  return out;
}

[[noreturn]] void fail(const char* what) {
  fuzz_fail("emacs_reply_fuzz", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const std::size_t result_size = RESULT_SIZES[data[0] & 3u];
  const auto after = static_cast<ending>((data[0] >> 2) & 3u);
  const bool interrupt = (data[0] & 0x10u) != 0;

  sys.select = fake_select;
  sys.recv = fake_recv;

  source = feed{};
  source.bytes = data + 2;
  source.size = size - 2;
  source.after = after;
  source.interrupt = interrupt;
  source.seed = 0x9E3779B9u ^ data[1];
  const outcome pieces = read_reply(result_size);

  source = feed{};
  source.bytes = data + 2;
  source.size = size - 2;
  source.after = after;
  source.whole = true;
  const outcome whole = read_reply(result_size);

  sys = sys_real;

  if (pieces.value != whole.value) fail("the result depends on how the reply was cut");
  // Whether the connection is still in step may depend on the cut: bytes
  // behind the reply's last line put it out of step when they arrive in the
  // same receive, and are left for the idle check otherwise.
  if (std::memchr(pieces.result.get(), '\0', result_size) == nullptr) {
    fail("the result buffer is not NUL-terminated");
  }
  if (std::strcmp(pieces.result.get(), whole.result.get()) != 0) {
    fail("the data depends on how the reply was cut");
  }
  // A time-out never ends on the reply's last line.
  if (pieces.value == make_error(ERR_TIMEOUT) && pieces.in_step) {
    fail("a time-out reported a complete reply");
  }
  return 0;
}
