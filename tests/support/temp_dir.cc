#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

temp_dir::temp_dir() {
  char pattern[] = "/tmp/vgtest-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) std::abort();
  path_ = made;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
