// Fuzz target: parse_option_file() over arbitrary file contents, read from
// memory with fmemopen().
//
// Input: byte 0 bit 0 picks the command table (whose terminating row skips
// unknown keywords), bit 1 reports every error on the next call
// (report_mode 1); the rest is the file.
//
// Checked: the read ends within a bound (every call consumes a line or
// reaches the end); the line counter never passes the number of lines; the
// ignore list is released at the end of the file. Text values are freed
// here, as their owner; the leak checker sees any other block left behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "argparse/option_file.h"
#include "fail.h"
#include "option_table.h"

namespace {

[[noreturn]] void fail(const char* what) {
  fuzz_fail("option_file_fuzz", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const std::uint8_t control = data[0];
  const std::size_t file_size = size - 1;
  auto contents = std::make_unique<char[]>(file_size);
  std::memcpy(contents.get(), data + 1, file_size);
  std::FILE* file = fmemopen(contents.get(), file_size, "r");
  if (file == nullptr) fail("fmemopen");

  const option_spec* table =
      (control & 1u) != 0 ? fuzz_tables::COMMANDS.data() : fuzz_tables::OPTIONS.data();
  int count = 0;
  char** argv = nullptr;
  parse_state state{};
  state.count_ref = &count;
  state.vector_ref = &argv;
  unsigned line = 0;

  std::size_t line_feeds = 0;
  for (std::size_t i = 0; i < file_size; ++i) line_feeds += contents[i] == '\n' ? 1 : 0;
  const std::size_t calls_max = line_feeds + 2;
  std::size_t calls = 0;
  for (;;) {
    if (++calls > calls_max) fail("the read does not end");
    const int result = parse_option_file(file, "fuzz.conf", &line, state, table);
    if (result != state.result_id) fail("the result differs from result_id");
    if (line > line_feeds + 1) fail("the line counter passed the number of lines");
    if (result == OPT_END) break;
    if (result > 0 && fuzz_tables::is_text_type(state.value_type)) {
      if (state.value.as_text == nullptr) fail("a text value without text");
      std::free(state.value.as_text);
    }
    if (result < 0 && (control & 2u) != 0) state.report_mode = 1;
  }
  if (state.ignore_list != nullptr) fail("the ignore list outlived the file");
  std::fclose(file);
  return 0;
}
