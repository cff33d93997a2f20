// Shared pieces of the reliability suites: the real program over real pipes
// with its own TMPDIR and a scripted stand-in Emacs, the wire forms of data,
// and checks on the running program's memory.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "memory_scan.h"
#include "stand_in_emacs.h"

using lines = std::vector<std::string>;

// Members are public so that table rows (lambdas) can drive the session.
class reliability_session : public ::testing::Test {
 public:
  // Starts the stand-in Emacs and the program, and reads the greeting.
  void start(const std::vector<std::string>& args = {}) {
    emacs = std::make_unique<stand_in_emacs>(tmp.path());
    launch(args);
    greeting = program->read_line().value_or("<none>");
  }

  // Starts only the program; TMPDIR is the test's own unless `env` says.
  void launch(const std::vector<std::string>& args = {}, child_process::env_changes env = {}) {
    std::vector<std::string> argv = {program_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (env.count("TMPDIR") == 0) env["TMPDIR"] = tmp.path();
    program = std::make_unique<child_process>(argv, env);
  }

  lines request(const std::string& line, int timeout_ms = 10000) {
    return program->request(line, timeout_ms);
  }

  temp_dir tmp;
  std::unique_ptr<stand_in_emacs> emacs;
  std::unique_ptr<child_process> program;
  std::string greeting;
};

// `raw` as data travels on both sockets: "%", CR and LF as %25, %0D, %0A.
std::string escape_data(const std::string& raw);

// Emacs's reply carrying `escaped`: D lines of at most 1000 bytes that never
// split an escape, then OK.
lines data_reply(const std::string& escaped);

// The passphrase the caller received in `answer` (D lines joined and
// unescaped); empty when there were none.
std::string received_data(const lines& answer);

// Fails the test when the process holds any of `needles`, or a 12-byte head
// or tail of one, in its writable memory.
void expect_no_trace(pid_t pid, const std::vector<std::string>& needles);

std::string describe(const std::vector<memory_hit>& hits);
