/*
 * Applies one OPTION request to `current_request`. on_option_request() tries the flags and the
 * keys with their own parsing first, then looks the key up in a table that maps it to a text
 * field. Numbers go through decimal_prefix(), while the owner value is taken apart piece by piece.
 */
#include "server/option_requests.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/program_name.h"
#include "dialog/request.h"
#include "server/number.h"

namespace {

// The member pointer lets one table serve every plain text option: a new one needs a row here and
// no new branch.
struct text_option {
  const char* key;
  char* prompt_request::*field;
};

constexpr text_option TEXT_OPTIONS[] = {
    {"display", &prompt_request::display},
    {"ttyname", &prompt_request::ttyname},
    {"ttytype", &prompt_request::ttytype},
    {"ttyalert", &prompt_request::ttyalert},
    {"lc-ctype", &prompt_request::lc_ctype},
    {"lc-messages", &prompt_request::lc_messages},
    {"touch-file", &prompt_request::touch_file},
    {"default-ok", &prompt_request::default_ok},
    {"default-cancel", &prompt_request::default_cancel},
    {"default-prompt", &prompt_request::default_prompt},
    {"default-pwmngr", &prompt_request::default_pwmngr},
    {"default-cf-visi", &prompt_request::default_cf_visi},
    {"default-tt-visi", &prompt_request::default_tt_visi},
    {"default-tt-hide", &prompt_request::default_tt_hide},
    {"invisible-char", &prompt_request::invisible_char},
};

// The field is released first, so a failed copy leaves it without value.
error_value store_text(char** field, const char* value) {
  text_clear(field);
  return text_set(field, value);
}

// Pauses so that a debugger can be attached; nothing is served meanwhile.
error_value debug_wait(const char* value) {
  std::fprintf(stderr, "%s: waiting for debugger - my pid is %u ...\n", program_name,
               static_cast<unsigned>(getpid()));
  // An empty value waits 5 seconds. "abc" reads as 0 and "-3" is negative, so neither pauses.
  const std::int32_t seconds = *value == '\0' ? 5 : decimal_prefix(value);
  if (seconds > 0) sleep(static_cast<unsigned>(seconds));
  std::fprintf(stderr, "%s: ... okay\n", program_name);
  return 0;
}

// "PID[/UID][ HOST]": what is missing or malformed stays unset.
error_value set_owner(const char* value) {
  // The old owner goes first, so a malformed value leaves no owner rather than the previous one.
  // For "1234/1000 myhost extra" the steps below store pid 1234, uid 1000 and host "myhost".
  prompt_request& request = current_request;
  text_clear(&request.owner_host);
  request.owner_uid = -1;
  request.owner_pid = 0;

  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would look
  // like a bad number.
  errno = 0;
  const long pid = std::strtol(value, &end, 10);
  // A result of 0 also covers a text without digits. The request still succeeds, with user id and
  // host left unset.
  if (pid == 0 || errno != 0 || pid < INT32_MIN || pid > INT32_MAX) return 0;
  request.owner_pid = static_cast<std::int32_t>(pid);
  if (*end == '\0') return 0;

  const char* rest = end;
  if (*rest == '/') {
    errno = 0;
    const long uid = std::strtol(rest + 1, &end, 10);
    // No digits after "/" is no user id, not user id 0.
    const bool has_digits = end != rest + 1;
    // A rejected user id leaves `owner_uid` at -1, and parsing still goes on to the host.
    if (has_digits && uid >= 0 && uid <= INT32_MAX && errno == 0) {
      request.owner_uid = static_cast<std::int32_t>(uid);
    }
    // Without digits strtol puts `end` just behind the "/", so "12/ myhost" still yields its host.
    rest = end;
  }
  while (*rest == ' ') ++rest;
  if (*rest == '\0') return 0;

  // The record owns this copy until text_clear() releases it. Cutting at the first blank shortens
  // the text in place, not the allocation.
  char* host = strdup(rest);
  if (host == nullptr) return error_from_errno();
  char* space = std::strchr(host, ' ');
  if (space != nullptr) *space = '\0';
  request.owner_host = host;
  return 0;
}

}  // namespace

error_value on_option_request(lunket_context*, const char* key, const char* value) {
  prompt_request& request = current_request;
  const bool has_value = *value != '\0';

  // A flag given a value fails this test, falls through the chain, matches no table row and ends
  // as an unknown option.
  if (std::strcmp(key, "no-grab") == 0 && !has_value) {
    request.grab = 0;
  } else if (std::strcmp(key, "grab") == 0 && !has_value) {
    request.grab = 1;
  } else if (std::strcmp(key, "debug-wait") == 0) {
    return debug_wait(value);
  } else if (std::strcmp(key, "owner") == 0) {
    return set_owner(value);
  } else if (std::strcmp(key, "parent-wid") == 0) {
    request.parent_wid = decimal_prefix(value);
  } else if (std::strcmp(key, "allow-external-password-cache") == 0 && !has_value) {
    // Clearing `cache_tried` along with granting the permission lets the next GETPIN note the
    // cache as tried again.
    request.allow_external_password_cache = 1;
    request.cache_tried = 0;
  } else if (std::strcmp(key, "allow-emacs-prompt") == 0 && !has_value) {
    // Dialogs run in Emacs already: there is nothing to switch.
  } else {
    for (const text_option& option : TEXT_OPTIONS) {
      if (std::strcmp(key, option.key) == 0) return store_text(&(request.*option.field), value);
    }
    return make_error(ERR_UNKNOWN_OPTION);
  }
  return 0;
}
