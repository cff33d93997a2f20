// The system-error table. The index of an entry is its code minus 0x8000 and
// must never change, since callers see these numbers on the wire; new entries
// go into free slots. Slot 0x56 is out of memory, the one code the program
// itself relies on.
#include "error/system_errors.h"

#include <cerrno>
#include <cstddef>

#include "error/error_value.h"

namespace {

struct system_error {
  std::uint16_t index;
  int errno_value;
  const char* text;
};

constexpr system_error TABLE[] = {
    {0x01, E2BIG, "Argument list too long"},
    {0x02, EACCES, "Permission denied"},
    {0x06, EAGAIN, "Resource temporarily unavailable"},
    {0x09, EBADF, "Bad file descriptor"},
    {0x0C, EBUSY, "Device or resource busy"},
    {0x11, ECONNREFUSED, "Connection refused"},
    {0x12, ECONNRESET, "Connection reset by peer"},
    {0x1C, EEXIST, "File exists"},
    {0x1D, EFAULT, "Bad address"},
    {0x1E, EFBIG, "File too large"},
    {0x24, EINTR, "Interrupted system call"},
    {0x25, EINVAL, "Invalid argument"},
    {0x26, EIO, "Input/output error"},
    {0x28, EISDIR, "Is a directory"},
    {0x2F, EMFILE, "Too many open files"},
    {0x33, ENAMETOOLONG, "File name too long"},
    {0x3F, ENFILE, "Too many open files in system"},
    {0x51, ENOENT, "No such file or directory"},
    {0x56, ENOMEM, "Cannot allocate memory"},
    {0x57, ENOSPC, "No space left on device"},
    {0x5D, ENOTCONN, "Transport endpoint is not connected"},
    {0x5E, ENOTDIR, "Not a directory"},
    {0x60, ENOTSOCK, "Socket operation on non-socket"},
    {0x63, ENOTTY, "Inappropriate ioctl for device"},
    {0x64, ENXIO, "No such device or address"},
    {0x68, EPERM, "Operation not permitted"},
    {0x6A, EPIPE, "Broken pipe"},
    {0x71, EROFS, "Read-only file system"},
    {0x72, ESPIPE, "Illegal seek"},
    {0x75, ETIMEDOUT, "Connection timed out"},
};

}  // namespace

std::uint32_t system_error_code(int errno_value) {
  if (errno_value == 0) return 0;
  for (const system_error& entry : TABLE) {
    if (entry.errno_value == errno_value) return std::uint32_t{ERR_SYSTEM_BASE} + entry.index;
  }
  return ERR_SYSTEM_UNKNOWN;
}

const char* system_error_text(std::uint32_t code) {
  for (const system_error& entry : TABLE) {
    if (std::uint32_t{ERR_SYSTEM_BASE} + entry.index == code) return entry.text;
  }
  return "Unknown system error";
}

std::uint32_t error_code_from_errno() {
  return system_error_code(errno);
}

error_value error_from_errno() {
  return make_error(error_code_from_errno());
}
