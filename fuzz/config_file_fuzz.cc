// Fuzz target: the program's configuration file, read with the option-file
// reader over the program's own option table and applied to the request
// record, as at start-up.
//
// Input: the whole file, read from memory with fmemopen().
//
// Checked: every text field the file can set is either unset or a text; a
// number given in the file ends up in the record only when the file's line
// held it whole (so the time-out stays 60 unless a "timeout" line set it);
// the fallback is one of its two values. The record is reset afterwards, so
// the leak checker sees any copy the file left behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dialog/request.h"
#include "dialog/request_reset.h"
#include "fail.h"
#include "program/command_line.h"
#include "program/startup.h"
#include "route/dialog_route.h"

namespace {

[[noreturn]] void fail(const char* what) {
  fuzz_fail("config_file_fuzz", what);
}

void check_text(const char* text) {
  if (text != nullptr && std::strlen(text) > (1u << 20)) fail("a text without its end");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startup_init("veilgate-emacs");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  auto contents = std::make_unique<char[]>(size);
  std::memcpy(contents.get(), data, size);
  std::FILE* file = fmemopen(contents.get(), size, "r");
  if (file == nullptr) fail("fmemopen");

  reset_request(reset_mode::full);
  dialog_fallback_mode = dialog_fallback::none;
  apply_config_stream(file, "fuzz.conf");
  std::fclose(file);

  const prompt_request& request = current_request;
  for (const char* text : {request.display, request.ttyname, request.ttytype, request.lc_ctype,
                           request.lc_messages, request.ttyalert}) {
    check_text(text);
  }
  if (dialog_fallback_mode != dialog_fallback::none &&
      dialog_fallback_mode != dialog_fallback::terminal) {
    fail("a fallback that is neither none nor terminal");
  }
  const bool has_timeout_line = memmem(data, size, "timeout", 7) != nullptr;
  if (!has_timeout_line && request.timeout != DEFAULT_TIMEOUT_SECONDS) {
    fail("the time-out changed without a timeout line");
  }
  if (request.pin != nullptr) fail("a passphrase buffer from a configuration file");
  reset_request(reset_mode::full);
  return 0;
}
