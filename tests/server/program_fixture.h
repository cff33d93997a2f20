// The real program as a caller sees it: started over real pipes with its own
// temporary TMPDIR, in which a scripted stand-in for Emacs listens.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "stand_in_emacs.h"

class program_session : public ::testing::Test {
 protected:
  // Starts the stand-in Emacs and the program; the greeting is read.
  void start(const std::vector<std::string>& args = {}) {
    emacs = std::make_unique<stand_in_emacs>(tmp.path());
    launch(args);
    greeting = program->read_line().value_or("<none>");
  }

  // Starts only the program (for start-up failures and custom stand-ins).
  void launch(const std::vector<std::string>& args = {}, child_process::env_changes env = {}) {
    std::vector<std::string> argv = {program_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (env.count("TMPDIR") == 0) env["TMPDIR"] = tmp.path();
    program = std::make_unique<child_process>(argv, env);
  }

  std::vector<std::string> request(const std::string& line) { return program->request(line); }

  temp_dir tmp;
  std::unique_ptr<stand_in_emacs> emacs;
  std::unique_ptr<child_process> program;
  std::string greeting;
};

using lines = std::vector<std::string>;
