// Running parse_command_line in the test process over a list of words.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/command_line.h"

// Runs parse_command_line over a writable copy of the program name and
// `args`.
inline void run(const std::vector<std::string>& args) {
  std::vector<std::string> storage = {"veilgate-emacs"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  parse_command_line(static_cast<int>(storage.size()), argv.data());
}

// As run(), and returns what the parse wrote to stderr.
inline std::string parse(const std::vector<std::string>& args) {
  ::testing::internal::CaptureStderr();
  run(args);
  return ::testing::internal::GetCapturedStderr();
}
