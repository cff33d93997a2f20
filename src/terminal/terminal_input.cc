#include "terminal/terminal_input.h"

#include "secmem/wipe.h"
#include "sys/syscalls.h"

namespace {

// An escape sequence longer than this is not a key's; the rest is read as
// keys.
constexpr int SEQUENCE_MAX = 16;

// One byte that is already waiting; false when none is or it cannot be read.
bool read_waiting_byte(int fd, unsigned char* byte) {
  return sys_wait_readable(fd, sys_deadline::after_seconds(0)) == sys_wait::readable &&
         sys_read_retry(fd, byte, 1) == 1;
}

// After ESC: the rest of a key's sequence, which arrives with it.
int escape_key(int fd) {
  unsigned char byte = 0;
  if (!read_waiting_byte(fd, &byte)) return KEY_ESCAPE;
  if (byte == 'O') {
    (void)read_waiting_byte(fd, &byte);
    return KEY_IGNORED;
  }
  if (byte != '[') {
    secure_wipe(&byte, sizeof byte);
    return KEY_ESCAPE;
  }
  for (int i = 0; i < SEQUENCE_MAX && read_waiting_byte(fd, &byte); ++i) {
    if (byte >= 0x40 && byte <= 0x7E) break;  // the final byte
  }
  return KEY_IGNORED;
}

}  // namespace

key_status terminal_next_key(int fd, const sys_deadline& deadline, int* key) {
  switch (sys_wait_readable(fd, deadline)) {
    case sys_wait::readable:
      break;
    case sys_wait::timed_out:
      return key_status::timed_out;
    case sys_wait::failed:
      return key_status::failed;
  }
  unsigned char byte = 0;
  const ssize_t got = sys_read_retry(fd, &byte, 1);
  if (got != 1) return key_status::failed;
  *key = byte == 0x1B ? escape_key(fd) : byte;
  secure_wipe(&byte, sizeof byte);
  return key_status::read;
}
