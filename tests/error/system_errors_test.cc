// The system errors on the wire: each value the program can send for an
// errno, as the callers number and name it. The values are a fact of the
// wire (docs/protocol.md); a row here changes only when that fact was wrong.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "error/error_value.h"

namespace {

struct wire_row {
  int errno_value;
  error_value value;
  const char* text;
};

// Decimal values are what a caller prints.
constexpr wire_row WIRE[] = {
    {E2BIG, 83918848, "Argument list too long"},
    {EACCES, 83918849, "Permission denied"},
    {EADDRINUSE, 83918850, "Address already in use"},
    {EAGAIN, 83918854, "Resource temporarily unavailable"},
    {EBADF, 83918859, "Bad file descriptor"},
    {EBUSY, 83918867, "Device or resource busy"},
    {ECONNREFUSED, 83918873, "Connection refused"},
    {ECONNRESET, 83918874, "Connection reset by peer"},
    {EEXIST, 83918883, "File exists"},
    {EINTR, 83918895, "Interrupted system call"},
    {EINVAL, 83918896, "Invalid argument"},
    {EIO, 83918897, "Input/output error"},
    {EISDIR, 83918899, "Is a directory"},
    {ELOOP, 83918911, "Too many levels of symbolic links"},
    {EMFILE, 83918913, "Too many open files"},
    {ENAMETOOLONG, 83918917, "File name too long"},
    {ENOENT, 83918929, "No such file or directory"},
    {ENOMEM, 83918934, "Cannot allocate memory"},
    {ENOSPC, 83918939, "No space left on device"},
    {ENOTCONN, 83918944, "Transport endpoint is not connected"},
    {ENOTDIR, 83918945, "Not a directory"},
    {ENOTSOCK, 83918948, "Socket operation on non-socket"},
    {ENOTTY, 83918950, "Inappropriate ioctl for device"},
    {ENXIO, 83918952, "No such device or address"},
    {EPERM, 83918955, "Operation not permitted"},
    {EPIPE, 83918957, "Broken pipe"},
    {EROFS, 83918970, "Read-only file system"},
    {ESRCH, 83918975, "No such process"},
    {ETIMEDOUT, 83918980, "Connection timed out"},
};

TEST(SystemErrors, ValuesAsCallersNumberThem) {
  for (const wire_row& row : WIRE) {
    SCOPED_TRACE(row.text);
    errno = row.errno_value;
    const error_value value = error_from_errno();
    EXPECT_EQ(value, row.value);
    EXPECT_STREQ(error_text(value), row.text);
    // The text is the system's own for that errno: what the user reads at
    // the caller is what went wrong here.
    EXPECT_STREQ(error_text(value), std::strerror(row.errno_value));
  }
}

TEST(SystemErrors, EveryKnownCodeNamesItsOwnErrno) {
  // Walk the whole system range: a code with a text of its own maps back
  // from exactly one errno, so no two errnos share a number.
  int named = 0;
  for (std::uint32_t code = ERR_SYSTEM_BASE; code < ERR_SYSTEM_BASE + 0x100; ++code) {
    const char* text = error_text(make_error(code));
    if (std::strcmp(text, "Unknown system error") == 0) continue;
    ++named;
    int matches = 0;
    for (int e = 1; e < 200; ++e) {
      errno = e;
      if (error_code_from_errno() == code) ++matches;
    }
    SCOPED_TRACE(text);
    EXPECT_EQ(matches, 1);
  }
  EXPECT_GT(named, 0);
}

TEST(SystemErrors, UnknownErrnoIsUnknownSystemError) {
  errno = 4000;
  EXPECT_EQ(error_code_from_errno(), 0xBFFFu);
  EXPECT_STREQ(error_text(error_from_errno()), "Unknown system error");
}

}  // namespace
