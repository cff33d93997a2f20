// Fuzz target: arg_parse() over arbitrary argument vectors.
//
// Input: byte 0 holds the control bits, the rest is the vector, its
// elements separated by NUL bytes (each one a writable heap copy of its
// exact size). Byte 0: bits 1-6 are CTL_REST_AS_ARGS .. CTL_NO_VERSION as
// they are; bit 0 picks the command table; bit 7 reports every error on the
// next call (report_mode 1, which goes on).
//
// The tables shadow every built-in that ends the process.
//
// Checked: the parse ends within a bound; each text value points into an
// element; at the end the caller's count and vector describe exactly the
// unconsumed tail, and no element was left changed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "argparse/argparse.h"
#include "fail.h"
#include "option_table.h"

namespace {

constexpr std::uint32_t CONTROL_BITS = CTL_REST_AS_ARGS | CTL_INTERLEAVED | CTL_NO_END_MARK |
                                       CTL_NO_PROGRAM_NAME | CTL_SINGLE_DASH | CTL_NO_VERSION;

[[noreturn]] void fail(const char* what) {
  fuzz_fail("arg_parse_fuzz", what);
}

bool points_into(const char* text, const std::vector<std::unique_ptr<char[]>>& elements,
                 const std::vector<std::string>& originals) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const char* start = elements[i].get();
    if (text >= start && text <= start + originals[i].size()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const std::uint8_t control = data[0];

  std::vector<std::string> originals;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const std::size_t rest_size = size - 1;
  for (std::size_t start = 0, i = 0; i <= rest_size; ++i) {
    if (i < rest_size && rest[i] != '\0') continue;
    originals.emplace_back(rest + start, i - start);
    start = i + 1;
  }
  std::vector<std::unique_ptr<char[]>> elements;
  std::vector<char*> vector;
  for (const std::string& text : originals) {
    elements.push_back(std::make_unique<char[]>(text.size() + 1));
    std::memcpy(elements.back().get(), text.c_str(), text.size() + 1);
    vector.push_back(elements.back().get());
  }
  vector.push_back(nullptr);

  const option_spec* table =
      (control & 1u) != 0 ? fuzz_tables::COMMANDS.data() : fuzz_tables::OPTIONS.data();
  int count = static_cast<int>(originals.size());
  char** argv = vector.data();
  parse_state state{};
  state.count_ref = &count;
  state.vector_ref = &argv;
  state.control = control & CONTROL_BITS;

  // Every call consumes an element or moves one character into a group.
  const std::size_t calls_max = size + originals.size() + 2;
  std::size_t calls = 0;
  for (;;) {
    if (++calls > calls_max) fail("the parse does not end");
    const int result = arg_parse(state, table);
    if (result != state.result_id) fail("the result differs from result_id");
    if (result == OPT_END) break;
    const bool text_result = result == OPT_PLAIN || result == OPT_ERR_UNKNOWN ||
                             result == OPT_ERR_UNKNOWN_COMMAND ||
                             (result > 0 && fuzz_tables::is_text_type(state.value_type));
    if (text_result && state.value.as_text != nullptr &&
        !points_into(state.value.as_text, elements, originals)) {
      fail("a text value points outside the vector");
    }
    if (result == OPT_PLAIN && state.value.as_text == nullptr)
      fail("a plain argument without text");
    if (count < 0 || argv < vector.data() || argv + count != vector.data() + originals.size()) {
      fail("count and vector do not describe the unconsumed tail");
    }
    if (result < 0 && result != OPT_PLAIN && (control & 0x80u) != 0) state.report_mode = 1;
  }

  if (count < 0 || argv + count != vector.data() + originals.size()) {
    fail("count and vector do not describe the unconsumed tail");
  }
  for (std::size_t i = 0; i < originals.size(); ++i) {
    if (std::memcmp(elements[i].get(), originals[i].c_str(), originals[i].size() + 1) != 0) {
      fail("an element was left changed");
    }
  }
  return 0;
}
