// The request record, its resets, the text-setting commands and the option
// requests, driven through the handlers as the protocol library calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dialog/pin_buffer.h"
#include "dialog/request.h"
#include "dialog/request_reset.h"
#include "secmem/secure_pool.h"
#include "server/option_requests.h"
#include "server/request_server.h"
#include "server/text_commands.h"

namespace {

using handler = error_value (*)(lunket_context*, char*);

// Handlers take a mutable char*, so the literal is copied into a buffer they may write to. That
// copy dies on return, and the tests read the request's fields afterwards, so a handler must store
// text of its own and not a pointer into its argument.
error_value run(handler command, const char* argument) {
  std::string copy = argument;
  return command(nullptr, copy.data());
}

error_value option(const char* key, const char* value) {
  return on_option_request(nullptr, key, value);
}

// The handlers work on the global current_request, so a full reset before each test keeps one
// test's settings from the next. invisible_char is the exception: it survives that reset, so no
// test here may expect it to start out null.
class Request : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { secure_pool_init(1); }
  void SetUp() override { reset_request(reset_mode::full); }
  // A reference to the global, not a copy: changes made by handlers and resets show in r at once.
  prompt_request& r = current_request;
};

TEST_F(Request, FullResetGivesTheInitialValues) {
  // Values unlike the defaults go in first, so that the checks below prove the reset undid
  // something: 5 has to become 60, and both texts null.
  ASSERT_EQ(text_set(&r.description, "x"), 0u);
  ASSERT_EQ(text_set(&r.display, ":1"), 0u);
  r.timeout = 5;
  reset_request(reset_mode::full);
  EXPECT_EQ(r.timeout, 60);
  EXPECT_EQ(r.grab, 1);
  // No owner is -1 for the uid but 0 for the pid, since uid 0 is a real user, root.
  EXPECT_EQ(r.owner_uid, -1);
  EXPECT_EQ(r.owner_pid, 0);
  EXPECT_EQ(r.color_fg, COLOR_DEFAULT);
  EXPECT_EQ(r.color_bg, COLOR_DEFAULT);
  EXPECT_EQ(r.color_alt, COLOR_DEFAULT);
  EXPECT_EQ(r.description, nullptr);
  EXPECT_EQ(r.display, nullptr);
  EXPECT_EQ(r.pin, nullptr);
  EXPECT_EQ(r.pin_len, 0);
}

// Separates what one dialog sets (description, key info, cache_tried, pin) from what holds for the
// whole connection (time-out, owner, tty name, default labels). The first group is cleared by a
// protocol reset, the second stays.
TEST_F(Request, ProtocolResetKeepsStandingSettings) {
  EXPECT_EQ(run(cmd_settimeout, "30"), 0u);
  EXPECT_EQ(run(cmd_setdesc, "hello"), 0u);
  EXPECT_EQ(run(cmd_setkeyinfo, "n/ABC"), 0u);
  EXPECT_EQ(option("allow-external-password-cache", ""), 0u);
  EXPECT_EQ(option("owner", "321/500 myhost"), 0u);
  EXPECT_EQ(option("ttyname", "/dev/pts/3"), 0u);
  EXPECT_EQ(option("default-ok", "Yes"), 0u);
  EXPECT_EQ(option("invisible-char", "*"), 0u);
  r.cache_tried = 1;
  pin_buffer_reserve(&r, 0);
  // The address is kept, not the text, because a reset that freed and copied the string would
  // still pass a comparison of contents.
  const char* ttyname = r.ttyname;

  // Three resets in a row, so that a kept string that was freed or lost by the first one would
  // show up in a later one.
  for (int i = 0; i < 3; ++i) on_protocol_reset(nullptr);

  // 30 is the value from SETTIMEOUT; a reset that applied the defaults again would give 60.
  EXPECT_EQ(r.timeout, 30);
  EXPECT_EQ(r.description, nullptr);
  EXPECT_EQ(r.keyinfo, nullptr);
  EXPECT_EQ(r.allow_external_password_cache, 1);
  EXPECT_EQ(r.cache_tried, 0);
  EXPECT_EQ(r.owner_pid, 321);
  EXPECT_EQ(r.owner_uid, 500);
  EXPECT_STREQ(r.owner_host, "myhost");
  EXPECT_EQ(r.ttyname, ttyname);  // the same copy, not a duplicate
  EXPECT_STREQ(r.default_ok, "Yes");
  EXPECT_STREQ(r.invisible_char, "*");
  EXPECT_EQ(r.pin, nullptr);
  EXPECT_EQ(r.pin_len, 0);
  // The defaults are not re-applied by this reset: grab was 1 and stays.
  EXPECT_EQ(r.grab, 1);
}

TEST_F(Request, FullResetKeepsInvisibleChar) {
  EXPECT_EQ(option("invisible-char", "*"), 0u);
  reset_request(reset_mode::full);
  EXPECT_STREQ(r.invisible_char, "*");
}

// "No value" (NULL) and "an empty text" ("") are different results.
TEST_F(Request, SettersTellNoValueFromEmptyText) {
  struct row {
    handler command;
    // A pointer to member lets one loop check whichever field the row's command is meant to set.
    char* prompt_request::*field;
    const char* argument;
    const char* stored;  // nullptr: no value
  };
  // The empty argument is where the commands differ: most store "", the quality bar falls back to
  // "Quality:", and the tooltips, the generate label and the key info become null. Key info is
  // also kept undecoded, so "a%20b" stays as it is, and just the exact word "--clear" removes it:
  // with a trailing blank it is stored as text.
  const row rows[] = {
      {cmd_setdesc, &prompt_request::description, "Hello%20World", "Hello World"},
      {cmd_setdesc, &prompt_request::description, "", ""},
      {cmd_setdesc, &prompt_request::description, "a+b", "a+b"},
      {cmd_setprompt, &prompt_request::prompt, "", ""},
      {cmd_setprompt, &prompt_request::prompt, "PIN%3A", "PIN:"},
      {cmd_setrepeat, &prompt_request::repeat_label, "Again", "Again"},
      {cmd_setrepeaterror, &prompt_request::repeat_error, "", ""},
      {cmd_seterror, &prompt_request::error, "Bad%0Apassphrase", "Bad\npassphrase"},
      {cmd_setok, &prompt_request::ok, "_OK", "_OK"},
      {cmd_setnotok, &prompt_request::notok, "", ""},
      {cmd_setcancel, &prompt_request::cancel, "No", "No"},
      {cmd_settitle, &prompt_request::title, "", ""},
      {cmd_setqualitybar, &prompt_request::quality_bar, "", "Quality:"},
      {cmd_setqualitybar, &prompt_request::quality_bar, "Strength%3A", "Strength:"},
      {cmd_setqualitybar_tt, &prompt_request::quality_bar_tt, "", nullptr},
      {cmd_setqualitybar_tt, &prompt_request::quality_bar_tt, "tip", "tip"},
      {cmd_setgenpin, &prompt_request::genpin_label, "", nullptr},
      {cmd_setgenpin, &prompt_request::genpin_label, "Gen%20erate", "Gen erate"},
      {cmd_setgenpin_tt, &prompt_request::genpin_tt, "", nullptr},
      {cmd_setkeyinfo, &prompt_request::keyinfo, "", nullptr},
      {cmd_setkeyinfo, &prompt_request::keyinfo, "--clear", nullptr},
      {cmd_setkeyinfo, &prompt_request::keyinfo, "--clear ", "--clear "},
      {cmd_setkeyinfo, &prompt_request::keyinfo, "a%20b", "a%20b"},
  };
  for (const row& row : rows) {
    SCOPED_TRACE(row.argument);
    // Start from a value, so that "no value" really removed something.
    ASSERT_EQ(text_set(&(r.*row.field), "old"), 0u);
    EXPECT_EQ(run(row.command, row.argument), 0u);
    if (row.stored == nullptr) {
      EXPECT_EQ(r.*row.field, nullptr);
    } else {
      ASSERT_NE(r.*row.field, nullptr);
      EXPECT_STREQ(r.*row.field, row.stored);
    }
  }
}

TEST_F(Request, SetTimeout) {
  struct row {
    const char* argument;
    std::int32_t timeout;
  };
  // The order of the rows matters: the empty argument leaves the time-out alone, so its 30 comes
  // from the row before. Otherwise leading blanks are skipped and digits are read up to the first
  // other character ("30s" gives 30), while a number too large for 32 bits is held at INT32_MAX.
  const row rows[] = {{"30", 30},
                      {"", 30},
                      // 0, and a text without digits, are no time-out.
                      {"abc", -1},
                      {"0", -1},
                      {"-5", -5},
                      {"30s", 30},
                      {"  7", 7},
                      {"99999999999", INT32_MAX}};
  // No row expects 12, so the first row passes only if the command really stored its value.
  r.timeout = 12;
  for (const row& row : rows) {
    SCOPED_TRACE(row.argument);
    EXPECT_EQ(run(cmd_settimeout, row.argument), 0u);
    EXPECT_EQ(r.timeout, row.timeout);
  }
}

TEST_F(Request, ClearPassphraseAlwaysFails) {
  EXPECT_EQ(run(cmd_clearpassphrase, "  cache-id  "), 0x05000101u);
  EXPECT_EQ(run(cmd_clearpassphrase, ""), 0x05000101u);
  // Called directly, because run() would build a std::string from the null pointer, which is
  // undefined. A null argument has its own error code, unlike an empty one.
  EXPECT_EQ(cmd_clearpassphrase(nullptr, nullptr), 0x05000105u);
}

TEST_F(Request, OwnerOption) {
  struct row {
    const char* value;
    std::int32_t pid;
    std::int32_t uid;
    const char* host;
  };
  // The form is pid, optional /uid, then a host that ends at the next blank. A uid that is
  // negative or absent becomes -1 and the rest still counts, as in "321/-5 h". Without a usable
  // positive pid the whole value is dropped: "0/500 h" keeps neither 500 nor h.
  const row rows[] = {
      {"321/500 myhost", 321, 500, "myhost"},
      {"321 myhost extra", 321, -1, "myhost"},
      {"321", 321, -1, nullptr},
      {"321/-5 h", 321, -1, "h"},
      {"0/500 h", 0, -1, nullptr},
      {"abc", 0, -1, nullptr},
      {"", 0, -1, nullptr},
      {"99999999999999999999 h", 0, -1, nullptr},
      {"12/34", 12, 34, nullptr},
      {"12/   ", 12, -1, nullptr},
  };
  for (const row& row : rows) {
    SCOPED_TRACE(row.value);
    // Each value replaces all three fields of the one before.
    EXPECT_EQ(option("owner", "777/1 before"), 0u);
    EXPECT_EQ(option("owner", row.value), 0u);
    EXPECT_EQ(r.owner_pid, row.pid);
    EXPECT_EQ(r.owner_uid, row.uid);
    if (row.host == nullptr) {
      EXPECT_EQ(r.owner_host, nullptr);
    } else {
      EXPECT_STREQ(r.owner_host, row.host);
    }
  }
}

TEST_F(Request, OptionKeys) {
  struct row {
    const char* key;
    const char* value;
    error_value result;
  };
  // Flag options accept nothing but an empty value, and keys are case-sensitive, so "Display" is
  // refused. The rows share one request, and its state after the last row is checked below the
  // loop.
  const row rows[] = {
      {"no-grab", "", 0},
      {"grab", "1", 0x050000AE},
      {"no-grab", "x", 0x050000AE},
      {"allow-external-password-cache", "1", 0x050000AE},
      {"allow-emacs-prompt", "yes", 0x050000AE},
      {"allow-emacs-prompt", "", 0},
      {"Display", ":0", 0x050000AE},
      {"unknown-key", "", 0x050000AE},
      {"display", "", 0},
  };
  for (const row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + "=" + row.value);
    EXPECT_EQ(option(row.key, row.value), row.result);
  }
  // An empty value stores an empty text, not no value.
  ASSERT_NE(r.display, nullptr);
  EXPECT_STREQ(r.display, "");
  // The first row turned grab off; the refused "grab" with value "1" after it must not have turned
  // it on again.
  EXPECT_EQ(r.grab, 0);
  EXPECT_EQ(option("grab", ""), 0u);
  EXPECT_EQ(r.grab, 1);
}

TEST_F(Request, TextOptionsStoreVerbatim) {
  struct row {
    const char* key;
    char* prompt_request::*field;
  };
  // Options that are parsed rather than stored as text, such as owner and parent-wid, have tests
  // of their own.
  const row rows[] = {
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
  for (const row& row : rows) {
    SCOPED_TRACE(row.key);
    // The value holds both an escape and a blank: neither is decoded or cut, whereas SETDESC would
    // turn %20 into a blank.
    EXPECT_EQ(option(row.key, "a%20b c"), 0u);
    EXPECT_STREQ(r.*row.field, "a%20b c");
  }
}

TEST_F(Request, ParentWidAndDebugWait) {
  // Leading digits count, so "42x" gives 42. Text without digits gives 0 and replaces the earlier
  // 42 instead of leaving it.
  EXPECT_EQ(option("parent-wid", "42x"), 0u);
  EXPECT_EQ(r.parent_wid, 42);
  EXPECT_EQ(option("parent-wid", "junk"), 0u);
  EXPECT_EQ(r.parent_wid, 0);

  for (const char* value : {"0", "-3"}) {
    SCOPED_TRACE(value);
    // The capture has to begin before the option is handled, and reading it ends it, so each value
    // needs its own pair of calls.
    testing::internal::CaptureStderr();
    EXPECT_EQ(option("debug-wait", value), 0u);
    const std::string text = testing::internal::GetCapturedStderr();
    // Just the fixed part of the message is searched for, as the pid after it differs from run to
    // run.
    EXPECT_NE(text.find(": waiting for debugger - my pid is "), std::string::npos) << text;
    EXPECT_NE(text.find(": ... okay\n"), std::string::npos) << text;
  }
}

}  // namespace
