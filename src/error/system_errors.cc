// The system-error table. The index of an entry is its code minus 0x8000:
// the number callers of this protocol give that system error, so a caller
// shows our ENOTTY as "Inappropriate ioctl for device" and not as another
// error. The numbering is the callers', found by asking a real caller for
// its text of every index (docs/protocol.md says how); it is fixed, and an
// errno the callers have no number for is left out (ERR_SYSTEM_UNKNOWN).
// Slot 0x56 is out of memory, the one code the program itself relies on.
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
    {0x00, E2BIG, "Argument list too long"},
    {0x01, EACCES, "Permission denied"},
    {0x02, EADDRINUSE, "Address already in use"},
    {0x05, EAFNOSUPPORT, "Address family not supported by protocol"},
    {0x06, EAGAIN, "Resource temporarily unavailable"},
    {0x0B, EBADF, "Bad file descriptor"},
    {0x13, EBUSY, "Device or resource busy"},
    {0x14, ECANCELED, "Operation canceled"},
    {0x15, ECHILD, "No child processes"},
    {0x18, ECONNABORTED, "Software caused connection abort"},
    {0x19, ECONNREFUSED, "Connection refused"},
    {0x1A, ECONNRESET, "Connection reset by peer"},
    {0x20, EDOM, "Numerical argument out of domain"},
    {0x23, EEXIST, "File exists"},
    {0x24, EFAULT, "Bad address"},
    {0x25, EFBIG, "File too large"},
    {0x2A, EHOSTUNREACH, "No route to host"},
    {0x2F, EINTR, "Interrupted system call"},
    {0x30, EINVAL, "Invalid argument"},
    {0x31, EIO, "Input/output error"},
    {0x33, EISDIR, "Is a directory"},
    {0x3F, ELOOP, "Too many levels of symbolic links"},
    {0x41, EMFILE, "Too many open files"},
    {0x42, EMLINK, "Too many links"},
    {0x45, ENAMETOOLONG, "File name too long"},
    {0x4A, ENETUNREACH, "Network is unreachable"},
    {0x4B, ENFILE, "Too many open files in system"},
    {0x50, ENODEV, "No such device"},
    {0x51, ENOENT, "No such file or directory"},
    {0x52, ENOEXEC, "Exec format error"},
    {0x56, ENOMEM, "Cannot allocate memory"},
    {0x5B, ENOSPC, "No space left on device"},
    {0x5E, ENOSYS, "Function not implemented"},
    {0x60, ENOTCONN, "Transport endpoint is not connected"},
    {0x61, ENOTDIR, "Not a directory"},
    {0x62, ENOTEMPTY, "Directory not empty"},
    {0x64, ENOTSOCK, "Socket operation on non-socket"},
    {0x66, ENOTTY, "Inappropriate ioctl for device"},
    {0x68, ENXIO, "No such device or address"},
    {0x6A, EOVERFLOW, "Value too large for defined data type"},
    {0x6B, EPERM, "Operation not permitted"},
    {0x6D, EPIPE, "Broken pipe"},
    {0x72, EPROTO, "Protocol error"},
    {0x75, ERANGE, "Numerical result out of range"},
    {0x7A, EROFS, "Read-only file system"},
    {0x7E, ESPIPE, "Illegal seek"},
    {0x7F, ESRCH, "No such process"},
    {0x84, ETIMEDOUT, "Connection timed out"},
    {0x86, ETXTBSY, "Text file busy"},
    {0x8B, EXDEV, "Invalid cross-device link"},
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
