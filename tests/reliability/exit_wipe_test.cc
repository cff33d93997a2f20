// The program's exit path overwrites the secure pool, however the session
// ends: the pool watch (an LD_PRELOAD module) records how many non-zero
// bytes the 16384-byte pool still held when it was unmapped at exit. Block
// headers and free-list links are never zero in a used pool, so 0 means the
// whole pool was overwritten.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "reliability_fixture.h"

namespace {

class ExitWipe : public reliability_session {
 protected:
  void start_watched() {
    // The old stand-in goes first: it removes the socket path when it ends.
    program.reset();
    emacs.reset();
    emacs = std::make_unique<stand_in_emacs>(tmp.path());
    launch({}, watched_environment());
    greeting = program->read_line().value_or("<none>");
  }

  child_process::env_changes watched_environment() {
    // A sanitizer runtime wants to come first; the watch does not mind.
    // The dynamic linker splits LD_PRELOAD at blanks, so the module goes in
    // by name and is found through LD_LIBRARY_PATH, where blanks are fine.
    return {{"LD_PRELOAD", VEILGATE_POOL_WATCH_NAME},
            {"LD_LIBRARY_PATH", VEILGATE_POOL_WATCH_DIR},
            {"VEILGATE_POOL_WATCH", log},
            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  }

  std::string watch_log() {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  const std::string log = tmp.path() + "/watch";
};

TEST_F(ExitWipe, PoolIsOverwrittenOnEveryWayOut) {
  struct row {
    const char* name;
    std::function<void(ExitWipe&)> end_session;
    int status;
  };
  const row rows[] = {
      {"end of input after a dialog",
       [](ExitWipe& t) {
         t.emacs->script("GETPIN", {"D Pw-Exit-EOF-1111", "OK"});
         EXPECT_EQ(t.request("GETPIN"), (lines{"D Pw-Exit-EOF-1111", "OK"}));
         t.program->close_stdin();
       },
       0},
      {"BYE", [](ExitWipe& t) { EXPECT_EQ(t.request("BYE"), lines{"OK"}); }, 0},
      // The caller goes away while the passphrase is being answered: the
      // write fails with EPIPE (SIGPIPE is ignored) and the normal exit
      // path still runs.
      {"caller gone while the passphrase is answered",
       [](ExitWipe& t) {
         t.emacs->script("GETPIN", {"<sleep 300>", "D Pw-Exit-Gone-2222", "OK"});
         ASSERT_TRUE(t.program->send_line("GETPIN"));
         t.program->close_stdout();
         t.program->close_stdin();
       },
       0},
      {"caller gone in the middle of many answers",
       [](ExitWipe& t) {
         std::string burst;
         for (int i = 0; i < 3000; ++i) burst += "GETINFO version\n";
         t.program->close_stdout();
         t.program->send_raw(burst);
         t.program->close_stdin();
       },
       0},
      {"force-close after an Emacs error 198",
       [](ExitWipe& t) {
         t.emacs->script("GETPIN", {"ERR 83886278 Operation fully cancelled"});
         const lines answer = t.request("GETPIN");
         ASSERT_FALSE(answer.empty());
         EXPECT_EQ(answer.back(), "ERR 83886278 Operation fully cancelled");
       },
       0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::remove(log.c_str());
    start_watched();
    ASSERT_EQ(greeting, "OK veilgate-emacs ready");
    r.end_session(*this);
    EXPECT_EQ(program->wait_exit(), r.status) << program->stderr_text();
    EXPECT_EQ(watch_log(), "munmap 16384 0\n");
  }
}

// No Emacs at start-up: the program refuses with status 1, through the same
// exit path.
TEST_F(ExitWipe, PoolIsOverwrittenWhenStartUpIsRefused) {
  launch({}, watched_environment());
  EXPECT_EQ(program->wait_exit(), 1);
  EXPECT_EQ(watch_log(), "munmap 16384 0\n");
}

}  // namespace
