// GETPIN, CONFIRM and MESSAGE against a scripted prompt handler, served by
// the real serving loop over pipes inside this process.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog/pin_buffer.h"
#include "dialog/program_name.h"
#include "dialog/request.h"
#include "dialog/request_reset.h"
#include "route/prompt_hook.h"
#include "secmem/secure_pool.h"
#include "server/request_server.h"

namespace {

using lines = std::vector<std::string>;

// What the scripted front-end does, and what it saw.
struct script {
  // Handed back unchanged by the handler. The passphrase is copied only when this is above 0, so 0
  // and -1 leave the buffer as the server supplied it.
  int result = 1;
  error_value frontend_error = 0;
  int user_canceled = 0;
  std::string passphrase;
  bool report_repeated = false;

  // From here on the handler records its latest call, so a second dialog overwrites what the first
  // one left.
  bool called = false;
  bool had_pin = false;
  std::int32_t pin_len = 0;
  // Empty means the request held a null pointer, which keeps an unset text apart from one set to
  // the empty string.
  std::optional<std::string> prompt;
  std::optional<std::string> error;
};
// Global because the handler is a plain function with no context argument. The handler uses it on
// the server thread; tests touch it only before a request or after its answer.
script fake;

int fake_handler(prompt_request* request) {
  fake.called = true;
  fake.had_pin = request->pin != nullptr;
  fake.pin_len = request->pin_len;
  fake.prompt = request->prompt ? std::optional<std::string>(request->prompt) : std::nullopt;
  fake.error = request->error ? std::optional<std::string>(request->error) : std::nullopt;
  request->frontend_error = fake.frontend_error;
  request->user_canceled = fake.user_canceled;
  if (request->pin != nullptr && fake.result > 0) {
    // Room comes before the copy, and the + 1 counts the terminating NUL: "pw" asks for 3 bytes.
    pin_buffer_reserve(request, static_cast<std::int32_t>(fake.passphrase.size() + 1));
    std::memcpy(request->pin, fake.passphrase.c_str(), fake.passphrase.size() + 1);
    // Without a repeat label nothing is reported, even while report_repeated stays true.
    if (fake.report_repeated && request->repeat_label != nullptr) request->pin_repeated = 1;
  }
  return fake.result;
}

// Each test gets its own server thread and pair of pipes, while the request, the handler pointer
// and the memory pool are shared by the whole process.
class DialogCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::strcpy(program_name, "veilgate-emacs");
    secure_pool_init(1);
  }

  void SetUp() override {
    // The shared state is put in order before the thread starts, so the server never sees
    // leftovers of the previous test.
    reset_request(reset_mode::full);
    fake = script{};
    active_prompt_handler = fake_handler;
    int to_server[2], from_server[2];
    ASSERT_EQ(pipe(to_server), 0);
    ASSERT_EQ(pipe(from_server), 0);
    caller_out_ = to_server[1];
    caller_in_ = from_server[0];
    // Capturing by value copies both descriptor arrays, which would otherwise die with SetUp while
    // the thread still uses them. Closing the server's ends after the loop is what gives the
    // caller end of file.
    server_ = std::thread([=] {
      run_server(to_server[0], from_server[1]);
      close(to_server[0]);
      close(from_server[1]);
    });
    // Taking the greeting here leaves the first request with only its own answer to read.
    EXPECT_EQ(read_line(), "OK veilgate-emacs ready");
  }

  void TearDown() override {
    // The order matters: end of input lets the server loop finish, so joining first would hang.
    // The read end stays open until the thread is done, so a late answer still has a reader.
    close(caller_out_);
    server_.join();
    close(caller_in_);
  }

  std::string read_line() {
    std::string line;
    char c;
    // One byte at a time, so nothing past the newline is swallowed and server_closed can look at
    // the bare descriptor.
    while (read(caller_in_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line + "<eof>";
  }

  lines request(const std::string& text) {
    const std::string bytes = text + "\n";
    EXPECT_EQ(write(caller_out_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lines answer;
    for (;;) {
      answer.push_back(read_line());
      const std::string& last = answer.back();
      // Status and data lines are collected until OK or ERR. Data lines start with "D ", so a
      // passphrase of "OK" does not end the answer; a closed stream does, instead of looping
      // forever.
      if (last.rfind("OK", 0) == 0 || last.rfind("ERR", 0) == 0 ||
          last.find("<eof>") != std::string::npos) {
        return answer;
      }
    }
  }

  // True when the server closed its end (force close).
  bool server_closed() {
    pollfd pfd = {caller_in_, POLLIN, 0};
    if (poll(&pfd, 1, 5000) != 1) return false;
    char c;
    // Zero bytes is end of file; reading a byte would mean the server had sent something more.
    return read(caller_in_, &c, 1) == 0;
  }

  int caller_out_ = -1;
  int caller_in_ = -1;
  std::thread server_;
};

TEST_F(DialogCommands, GetpinSendsThePassphraseAsData) {
  // A raw newline would end the data line early and a raw percent sign would read as an escape,
  // hence %0A and %25.
  fake.passphrase = "correct horse%battery\n";
  EXPECT_EQ(request("GETPIN"), (lines{"D correct horse%25battery%0A", "OK"}));
  EXPECT_TRUE(fake.had_pin);
  EXPECT_EQ(fake.pin_len, 2048);
  EXPECT_EQ(current_request.pin, nullptr);
}

TEST_F(DialogCommands, DefaultPromptIsBorrowedForOneDialog) {
  struct row {
    std::vector<std::string> setup;
    std::string seen;
    bool prompt_left;
  };
  const row rows[] = {
      {{}, "PIN:", false},
      {{"OPTION default-prompt=Passphrase:"}, "Passphrase:", false},
      {{"SETPROMPT Mine"}, "Mine", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.seen);
    EXPECT_EQ(request("RESET"), lines{"OK"});
    for (const std::string& line : r.setup) EXPECT_EQ(request(line), lines{"OK"});
    fake.passphrase = "x";
    EXPECT_EQ(request("GETPIN"), (lines{"D x", "OK"}));
    EXPECT_EQ(fake.prompt, r.seen);
    // Only a prompt the caller set itself survives the dialog; a default is gone again afterwards.
    EXPECT_EQ(current_request.prompt != nullptr, r.prompt_left);
  }
}

TEST_F(DialogCommands, RepeatAndErrorLastOneDialog) {
  fake.passphrase = "pw";
  fake.report_repeated = true;
  EXPECT_EQ(request("SETREPEAT Again:"), lines{"OK"});
  EXPECT_EQ(request("SETERROR Wrong%20passphrase"), lines{"OK"});
  EXPECT_EQ(request("SETQUALITYBAR"), lines{"OK"});
  EXPECT_EQ(request("SETQUALITYBAR_TT Its strength"), lines{"OK"});
  EXPECT_EQ(request("SETGENPIN Suggest"), lines{"OK"});
  EXPECT_EQ(request("SETGENPIN_TT A random one"), lines{"OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"S PIN_REPEATED", "D pw", "OK"}));
  EXPECT_EQ(fake.error, "Wrong passphrase");
  EXPECT_EQ(current_request.repeat_label, nullptr);
  EXPECT_EQ(current_request.error, nullptr);
  EXPECT_EQ(current_request.quality_bar, nullptr);
  // The next question offers no meter and no generate key of its own.
  EXPECT_EQ(current_request.quality_bar_tt, nullptr);
  EXPECT_EQ(current_request.genpin_label, nullptr);
  EXPECT_EQ(current_request.genpin_tt, nullptr);
  EXPECT_EQ(request("GETPIN"), (lines{"D pw", "OK"}));
  EXPECT_EQ(fake.error, std::nullopt);
}

TEST_F(DialogCommands, EmptyPassphraseIsAPlainSuccess) {
  fake.passphrase = "";
  EXPECT_EQ(request("GETPIN"), lines{"OK"});
}

TEST_F(DialogCommands, GetpinFailures) {
  struct row {
    int result;
    error_value frontend_error;
    lines answer;
  };
  // A failure without a front-end error counts as cancelled. With one, a status line precedes the
  // error: 0x0500003E is 83886080 + 62 = 83886142. Result 0 is no failure and answers like an
  // empty passphrase.
  const row rows[] = {
      {-1, 0, {"ERR 83886179 Operation cancelled"}},
      {-1, 0x0500003E, {"S ERROR emacs.? 83886142 ", "ERR 83886142 Timeout"}},
      {-1, 0x05000063, {"S ERROR emacs.? 83886179 ", "ERR 83886179 Operation cancelled"}},
      {0, 0, {"OK"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.frontend_error);
    fake.result = r.result;
    fake.frontend_error = r.frontend_error;
    EXPECT_EQ(request("GETPIN"), r.answer);
    EXPECT_EQ(current_request.pin, nullptr);
  }
}

TEST_F(DialogCommands, Code198ClosesTheConnectionAfterTheAnswer) {
  fake.result = -1;
  fake.frontend_error = 0x050000C6;
  EXPECT_EQ(request("GETPIN"),
            (lines{"S ERROR emacs.? 83886278 ", "ERR 83886278 Operation fully cancelled"}));
  EXPECT_TRUE(server_closed());
}

TEST_F(DialogCommands, ConfirmAndMessage) {
  struct row {
    std::string command;
    int result;
    error_value frontend_error;
    int user_canceled;
    lines answer;
  };
  // A front-end error wins over user_canceled, which wins over plain refusal. With one button
  // there is nothing to refuse, so result 0 is OK, and the option is found even inside
  // "x--one-buttonx". MESSAGE succeeds even when cancelled.
  const row rows[] = {
      {"CONFIRM", 1, 0, 0, {"OK"}},
      {"CONFIRM", 0, 0, 0, {"ERR 83886194 Not confirmed"}},
      {"CONFIRM", 0, 0, 1, {"ERR 83886179 Operation cancelled"}},
      {"CONFIRM",
       0,
       0x05000063,
       1,
       {"S ERROR emacs.? 83886179 ", "ERR 83886179 Operation cancelled"}},
      {"CONFIRM --one-button", 0, 0, 0, {"OK"}},
      {"CONFIRM x--one-buttonx", 0, 0, 0, {"OK"}},
      {"CONFIRM --one-button",
       0,
       0x0500003E,
       0,
       {"S ERROR emacs.? 83886142 ", "ERR 83886142 Timeout"}},
      {"MESSAGE", 0, 0, 0, {"OK"}},
      {"MESSAGE anything", 0, 0, 1, {"OK"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.command + " " + std::to_string(r.result));
    fake.result = r.result;
    fake.frontend_error = r.frontend_error;
    fake.user_canceled = r.user_canceled;
    // Set again for every row, because each dialog uses the error text up.
    EXPECT_EQ(request("SETERROR shown once"), lines{"OK"});
    EXPECT_EQ(request(r.command), r.answer);
    EXPECT_FALSE(fake.had_pin);
    EXPECT_EQ(fake.error, "shown once");
    EXPECT_EQ(current_request.error, nullptr);
  }
}

TEST_F(DialogCommands, GetpinFailsWithoutPoolMemory) {
  // Fill the pool so that no 2048-byte buffer can be had.
  std::vector<void*> hog;
  while (void* p = secure_alloc(1000)) hog.push_back(p);
  EXPECT_EQ(request("GETPIN"), lines{"ERR 83918934 Cannot allocate memory"});
  EXPECT_FALSE(fake.called);
  // The pool is set up once for the suite, so later tests need these blocks back.
  for (void* p : hog) secure_free(p);
}

}  // namespace
