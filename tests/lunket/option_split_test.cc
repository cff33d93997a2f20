// The OPTION key/value rule on its own.
#include <string>

#include <gtest/gtest.h>

#include "lunket/lunket_context.h"

namespace {

TEST(OptionSplit, Table) {
  struct row {
    const char* arg;
    bool ok;
    const char* key;
    const char* value;
  };
  // One leading "--" is dropped, so "---a" leaves "-a". The key ends at the first '=' or blank,
  // and blanks around that separator go too; a further '=' belongs to the value, as in "key==x".
  // An empty key gives false, yet both strings are still set.
  const row rows[] = {
      {"a=b", true, "a", "b"},
      {"--a=b", true, "a", "b"},
      {"a b", true, "a", "b"},
      {"a = b", true, "a", "b"},
      {"  --ttyname =  /dev/pts/3  ", true, "ttyname", "/dev/pts/3"},
      {"\tkey\t=\tvalue with blanks\t", true, "key", "value with blanks"},
      {"flag", true, "flag", ""},
      {"flag   ", true, "flag", ""},
      {"key=", true, "key", ""},
      {"key==x", true, "key", "=x"},
      {"k=v=w", true, "k", "v=w"},
      {"-a=b", true, "-a", "b"},
      {"---a=b", true, "-a", "b"},
      {"", false, "", ""},
      {"   ", false, "", ""},
      {"=value", false, "", "value"},
      {"--", false, "", ""},
      {"-- =x", false, "", "x"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string("argument \"") + r.arg + "\"");
    // option_split takes a writable char*, so the literal is copied into a buffer that outlives
    // the comparisons.
    std::string buffer = r.arg;
    char* key = nullptr;
    char* value = nullptr;
    EXPECT_EQ(lunket::internal::option_split(buffer.data(), &key, &value), r.ok);
    EXPECT_STREQ(key, r.key);
    EXPECT_STREQ(value, r.value);
  }
}

}  // namespace
