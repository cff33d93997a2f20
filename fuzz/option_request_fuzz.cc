// Fuzz target: the option handler, with the "owner" value alone or with an
// arbitrary key and value.
//
// Input: byte 0 selects the form. Even: the rest is the value of "owner".
// Odd: the rest is KEY NUL VALUE (no NUL: the whole rest is the key and the
// value is empty).
//
// Checked after "owner": what is missing or malformed stays unset, so a
// process id of 0 leaves the user id and the host unset, a user id is -1 or
// not negative, and a host is a non-empty word without blanks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog/request.h"
#include "dialog/request_reset.h"
#include "fail.h"
#include "program/startup.h"
#include "server/option_requests.h"

namespace {

[[noreturn]] void fail(const char* what) {
  fuzz_fail("option_request_fuzz", what);
}

void check_owner() {
  const prompt_request& request = current_request;
  if (request.owner_pid == 0 && (request.owner_uid != -1 || request.owner_host != nullptr)) {
    fail("user id or host set without a process id");
  }
  if (request.owner_uid < -1) fail("negative user id");
  if (request.owner_host != nullptr &&
      (request.owner_host[0] == '\0' || std::strchr(request.owner_host, ' ') != nullptr)) {
    fail("host empty or with a blank");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startup_init("veilgate-emacs");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  text_clear(&current_request.invisible_char);
  reset_request(reset_mode::full);

  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1u) == 0) {
    (void)on_option_request(nullptr, "owner", rest.c_str());
    check_owner();
    return 0;
  }
  const std::size_t nul = rest.find('\0');
  const std::string key = rest.substr(0, nul);
  const std::string value = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  (void)on_option_request(nullptr, key.c_str(), value.c_str());
  if (key == "owner") check_owner();
  return 0;
}
