#include "program/startup.h"

#include <fcntl.h>
#include <sys/prctl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/program_name.h"
#include "dialog/reason.h"
#include "error/error_value.h"
#include "lunket/lunket.h"
#include "secmem/secure_pool.h"

namespace {

// A closed standard descriptor would be the next one handed out, and the
// Emacs socket would take its place: requests read from Emacs, answers or
// messages sent to it. Each closed one is opened on /dev/null instead.
void open_standard_descriptors(const char* name) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is `fd` since those below are open.
    if (open("/dev/null", O_RDWR) != fd) {
      reason_tell("%s: /dev/null: %s\n", name, std::strerror(errno));
      std::exit(1);
    }
  }
}

// A process that cannot be dumped has its /proc files (mem, maps, environ)
// owned by root and refuses to be traced: another process of the same user
// can neither read a passphrase out of it nor attach to it, and a crash
// writes no core holding the stack or registers. The setting lasts until
// an exec, and the program execs nothing that keeps its memory.
void forbid_dumps(const char* name) {
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    reason_tell("%s: cannot make the process non-dumpable: %s\n", name, std::strerror(errno));
    std::exit(1);
  }
}

}  // namespace

void startup_init(const char* name) {
  forbid_dumps(name);
  open_standard_descriptors(name);
  const std::size_t length = std::strlen(name);
  if (length > PROGRAM_NAME_MAX) std::abort();
  std::memcpy(program_name, name, length + 1);

  (void)error_library_check_version(nullptr);
  secure_pool_init(1);
  (void)std::atexit(secure_pool_release);
  static constexpr lunket_malloc_hooks SECURE_HOOKS = {secure_alloc, secure_realloc, secure_free};
  lunket_set_malloc_hooks(&SECURE_HOOKS);

  // The disposition only; no handler is installed.
  std::signal(SIGPIPE, SIG_IGN);
}
