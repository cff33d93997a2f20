/*
 * Makes uniquely named directories under a base that is read once from the environment, and
 * deletes them on destruction.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

std::string base_at_start() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// Read before main(), ahead of any test that points TMPDIR elsewhere.
[[maybe_unused]] const std::string& base = temp_base();

}  // namespace

const std::string& temp_base() {
  // Set on the first call, so it is ready even while other static objects are being initialized.
  static const std::string value = base_at_start();
  return value;
}

temp_dir::temp_dir() {
  const std::string pattern = temp_base() + "/vgtest-XXXXXX";
  // mkdtemp() writes the final name over the X's, so it needs a writable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const char* made = mkdtemp(name.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
