#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "dialog/dialog_steps.h"
#include "dialog/program_name.h"
#include "emacs/emacs_connection.h"
#include "emacs/emacs_dialog.h"
#include "emacs/emacs_exchange.h"
#include "secmem/secure_pool.h"

namespace emacs_test {

namespace {

// The dialog takes its answer buffer from the pool; the title falls back on
// the program name.
class front_end_environment : public testing::Environment {
 public:
  void SetUp() override {
    secure_pool_init(1);
    std::snprintf(program_name, sizeof program_name, "%s", "veilgate-emacs");
  }
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new front_end_environment);

}  // namespace

tmpdir_scope::tmpdir_scope(const std::string& value) {
  const char* old = std::getenv("TMPDIR");
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  had_old_ = old != nullptr;
  if (had_old_) old_ = old;
  setenv("TMPDIR", value.c_str(), 1);
}

tmpdir_scope::~tmpdir_scope() {
  if (had_old_) {
    setenv("TMPDIR", old_.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

stderr_capture::stderr_capture() {
  std::fflush(stderr);
  std::string name = temp_base() + "/veilgate-emacs-stderr-XXXXXX";
  file_ = mkstemp(name.data());
  if (file_ < 0) {
    ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    return;
  }
  // The open descriptor keeps the file alive without its name, so nothing is left on disk even if
  // the test dies.
  unlink(name.c_str());
  saved_ = dup(2);
  dup2(file_, 2);
}

stderr_capture::~stderr_capture() {
  stop();
}

void stderr_capture::stop() {
  // A negative saved_ means never started or already stopped, so a second text() and the
  // destructor do nothing here.
  if (saved_ < 0) return;
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  saved_ = -1;
  // Descriptor 2 shared its offset with file_, which therefore stands at the end of the written
  // text.
  lseek(file_, 0, SEEK_SET);
  char chunk[4096];
  ssize_t got;
  while ((got = read(file_, chunk, sizeof chunk)) > 0)
    text_.append(chunk, static_cast<size_t>(got));
  close(file_);
  file_ = -1;
}

std::string stderr_capture::text() {
  stop();
  return text_;
}

emacs_link test_link;

int ask_emacs(prompt_request* request) {
  if (test_link.emacs_socket < 0) {
    const error_value opened = emacs_open(&test_link, request->timeout);
    if (opened != 0) {
      note_failure(request, opened, EMACS_ERROR_LOCATION);
      return request->pin != nullptr ? -1 : 0;
    }
  }
  return emacs_dialog(&test_link, request);
}

void reset_front_end() {
  emacs_disconnect(&test_link);
}

std::string user_dir(const std::string& tmpdir) {
  return tmpdir + "/emacs" + std::to_string(getuid());
}

std::string socket_path(const std::string& tmpdir) {
  return user_dir(tmpdir) + "/veilgate";
}

std::string drain(int fd) {
  std::string all;
  char chunk[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    all.append(chunk, static_cast<size_t>(got));
  }
  return all;
}

}  // namespace emacs_test
