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
// Replies are read one after another until one ends otherwise than with its
// "OK" or "ERR" line, as a dialog reads the replies to texts sent together.
// The same bytes are then read again in one piece per receive, and both
// reads must give the same replies with the same data: how the bytes are cut
// up on the way must not change what they mean.
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emacs/emacs_exchange.h"
#include "error/error_value.h"
#include "fail.h"
#include "secmem/secure_pool.h"
#include "sys/syscalls.h"

namespace {

constexpr std::size_t RESULT_SIZES[] = {16, 256, 1002, 16};
constexpr int FAKE_FD = 7;
// The link the fuzzed replies are read on; its socket is the fake one.
emacs_link fuzz_link{.emacs_socket = FAKE_FD};
constexpr int INTERRUPTIONS_MAX = 16;
constexpr int REPLIES_MAX = 8;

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

int fake_poll(pollfd* fds, nfds_t, int) {
  fds[0].revents = 0;
  if (interrupt_now()) return -1;
  if (source.offset < source.size) {
    fds[0].revents = POLLIN;
    return 1;
  }
  switch (source.after) {
    case ending::timed_out:
      return 0;
    case ending::wait_failed:
      errno = EBADF;
      return -1;
    default:
      fds[0].revents = POLLHUP;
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

// Replies read one after the other from the same bytes, as a dialog reads
// the replies to texts sent together, until one does not end with its
// "OK" or "ERR" line.
struct outcome {
  std::vector<emacs_reply> replies;
  std::vector<std::string> data;
};

// Each result buffer is a heap block of exactly `result_size` bytes, so the
// address sanitizer sees any write past it.
outcome read_replies(std::size_t result_size) {
  outcome out;
  emacs_drop_received(&fuzz_link);
  for (int i = 0; i < REPLIES_MAX; ++i) {
    auto result = std::make_unique<char[]>(result_size);
    std::memset(result.get(), 'R', result_size);
    result[0] = '\0';
    const emacs_reply got = emacs_read_reply(&fuzz_link, 5, result.get(), result_size);
    if (std::memchr(result.get(), '\0', result_size) == nullptr) {
      fuzz_fail("emacs_reply_fuzz", "the result buffer is not NUL-terminated");
    }
    out.replies.push_back(got);
    out.data.emplace_back(result.get());
    if (got.end != emacs_reply_end::answered) break;
  }
  emacs_drop_received(&fuzz_link);
  return out;
}

[[noreturn]] void fail(const char* what) {
  fuzz_fail("emacs_reply_fuzz", what);
}

}  // namespace

// The receive buffer comes from the secure pool.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  secure_pool_init(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const std::size_t result_size = RESULT_SIZES[data[0] & 3u];
  const auto after = static_cast<ending>((data[0] >> 2) & 3u);
  const bool interrupt = (data[0] & 0x10u) != 0;

  sys.poll = fake_poll;
  sys.recv = fake_recv;

  source = feed{};
  source.bytes = data + 2;
  source.size = size - 2;
  source.after = after;
  source.interrupt = interrupt;
  source.seed = 0x9E3779B9u ^ data[1];
  const outcome pieces = read_replies(result_size);

  source = feed{};
  source.bytes = data + 2;
  source.size = size - 2;
  source.after = after;
  source.whole = true;
  const outcome whole = read_replies(result_size);

  sys = sys_real;

  if (pieces.replies.size() != whole.replies.size()) {
    fail("the number of replies depends on how the bytes were cut");
  }
  for (std::size_t i = 0; i < pieces.replies.size(); ++i) {
    const emacs_reply& p = pieces.replies[i];
    if (p.value != whole.replies[i].value || p.end != whole.replies[i].end) {
      fail("a result depends on how the bytes were cut");
    }
    if (pieces.data[i] != whole.data[i]) fail("the data depends on how the bytes were cut");
    // Only a time-out gives the time-out value without Emacs sending it.
    if (p.end == emacs_reply_end::timed_out && p.value != make_error(ERR_TIMEOUT)) {
      fail("a time-out reported another value");
    }
    // An error value without a code is never passed on, nor success from ERR.
    if (p.end != emacs_reply_end::answered && p.value == 0) fail("a broken reply gave success");
    if (p.value != 0 && error_code(p.value) == 0) fail("an error value without a code");
  }
  return 0;
}
