// The directory of the forwarded socket: made, or checked by the private
// folder rule that Emacs applies to its own socket directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "contract/emacs_contract.h"
#include "dialog/program_name.h"
#include "dialog/reason.h"
#include "forward/forward_checks.h"

namespace {

// Decides whether a directory may hold the forwarded socket. It is made when missing, then tested
// for type, owner and mode in that order; the first rule it breaks is reported through one shared
// message form and gives 0.
void refuse(const char* dir, const char* reason) {
  reason_tell("%s: cannot prepare the forward in %s: %s\n", program_name, dir, reason);
}

}  // namespace

int forward_directory_ready(const char* dir) {
  struct stat status {};
  if (lstat(dir, &status) != 0) {
    // Only a missing directory is made. The second lstat fills `status` for the new one, so it
    // passes through the same tests below. The chain stops at the first failing step, which leaves
    // that step's errno for the message.
    if (errno != ENOENT || mkdir(dir, 0700) != 0 || lstat(dir, &status) != 0) {
      refuse(dir, std::strerror(errno));
      return 0;
    }
  }
  char reason[80];
  // lstat describes the link itself, so even a link to a private directory of the user ends here.
  if (S_ISLNK(status.st_mode)) {
    refuse(dir, "it is a symbolic link");
  } else if (!S_ISDIR(status.st_mode)) {
    refuse(dir, "it is not a directory");
  } else if (status.st_uid != geteuid()) {
    std::snprintf(reason, sizeof reason, "it is owned by user id %u, not by you",
                  static_cast<unsigned>(status.st_uid));
    refuse(dir, reason);
  } else if ((status.st_mode & PRIVATE_FOLDER_FORBIDDEN_BITS) != 0) {
    std::snprintf(reason, sizeof reason, "its mode %04o lets group or others in; make it 0700",
                  static_cast<unsigned>(status.st_mode & 07777));
    refuse(dir, reason);
  } else {
    return 1;
  }
  return 0;
}
