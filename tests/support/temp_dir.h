// A temporary directory for one test, removed with everything in it.
#pragma once

#include <string>

// The directory temporary files and directories of the tests go into:
// TMPDIR as it was when the test program started (tests change TMPDIR for
// the program under test), or /tmp when it was unset or empty.
const std::string& temp_base();

// A temporary directory under temp_base() that is removed with everything
// in it.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
