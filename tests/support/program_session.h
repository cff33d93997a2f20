// The real program as a caller sees it: started over real pipes with its own
// temporary TMPDIR, in which a scripted stand-in for Emacs listens.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "stand_in_emacs.h"
#include "temp_dir.h"

using lines = std::vector<std::string>;

// Members are public so that table rows (lambdas) can drive the session.
class program_session : public ::testing::Test {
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
