/*
 * Prepares the process before serving: stores its name, sets up secure memory for the library, and
 * ignores SIGPIPE so that writing to a closed pipe returns an error instead of ending the process.
 */
#include "server/startup.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "error/error_value.h"
#include "lunket/lunket.h"
#include "secmem/secure_pool.h"
#include "server/program_name.h"

void startup_init(const char* name) {
  const std::size_t length = std::strlen(name);
  // A name of 48 characters fits; 49 aborts before the copy could overrun the array.
  if (length > PROGRAM_NAME_MAX) std::abort();
  std::memcpy(program_name, name, length + 1);

  (void)error_library_check_version(nullptr);
  // The pool comes before the hooks, since the library may allocate through them once they are
  // set.
  secure_pool_init(1);
  (void)std::atexit(secure_pool_release);
  static constexpr lunket_malloc_hooks SECURE_HOOKS = {secure_alloc, secure_realloc, secure_free};
  lunket_set_malloc_hooks(&SECURE_HOOKS);

  // The disposition only; no handler is installed.
  std::signal(SIGPIPE, SIG_IGN);
}
