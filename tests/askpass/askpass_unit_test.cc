// The pieces of the askpass mode in the process itself: the name that
// chooses it, the kinds of question, the split of the question text, and
// the write of the answer through the system-call seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "askpass/askpass.h"
#include "askpass/askpass_dialog.h"
#include "askpass/askpass_question.h"
#include "dialog/pin_buffer.h"
#include "dialog/request.h"
#include "dialog/request_reset.h"
#include "route/prompt_hook.h"
#include "secmem/pool_state.h"
#include "secmem/secure_pool.h"
#include "sys/syscalls.h"

namespace {

// Only the part after the last slash counts, and it must match in full: the ".old" suffix fails,
// and so does the name used as a folder. A null argv0, which an empty argument list gives, must be
// answered with false and not read.
TEST(AskpassName, OnlyTheAskpassNameChoosesTheMode) {
  struct row {
    const char* argv0;
    bool chosen;
  };
  for (const row& r :
       {row{"veilgate-emacs-askpass", true}, row{"/usr/local/bin/veilgate-emacs-askpass", true},
        row{"./veilgate-emacs-askpass", true}, row{"veilgate-emacs", false},
        row{"/usr/bin/veilgate-emacs", false}, row{"veilgate-emacs-askpass.old", false},
        row{"/veilgate-emacs-askpass/veilgate-emacs", false}, row{"", false},
        row{nullptr, false}}) {
    SCOPED_TRACE(r.argv0 != nullptr ? r.argv0 : "(null)");
    EXPECT_EQ(askpass_name_chosen(r.argv0), r.chosen);
  }
}

// The match is exact: other case or a trailing space makes an unknown value, and every unknown,
// empty or unset value falls back to the passphrase question.
TEST(AskpassKind, FromSshAskpassPrompt) {
  struct row {
    const char* value;
    askpass_kind kind;
  };
  for (const row& r :
       {row{nullptr, askpass_kind::passphrase}, row{"", askpass_kind::passphrase},
        row{"confirm", askpass_kind::confirmation}, row{"none", askpass_kind::message},
        row{"CONFIRM", askpass_kind::passphrase}, row{"confirm ", askpass_kind::passphrase},
        row{"nonesuch", askpass_kind::passphrase}}) {
    SCOPED_TRACE(r.value != nullptr ? r.value : "(unset)");
    EXPECT_EQ(askpass_kind_from(r.value), r.kind);
  }
}

class AskpassRecord : public ::testing::Test {
 protected:
  // Each test starts with a new pool and an empty record, since both are shared by the whole
  // process.
  void SetUp() override {
    secure_pool_release();
    secure_pool_init(1);
    reset_request(reset_mode::full);
  }
  // The tests swap sys.write for a recorder; without this, later tests in the process would still
  // write into it.
  void TearDown() override {
    sys = sys_real;
    reset_request(reset_mode::full);
  }
  // Keeps a null field apart from an empty one. The rows need that: "\nPIN:" gives an empty
  // description, "PIN:" gives none.
  static std::optional<std::string> text(const char* field) {
    return field != nullptr ? std::optional<std::string>(field) : std::nullopt;
  }
};

TEST_F(AskpassRecord, QuestionTextSplit) {
  struct row {
    const char* text;
    askpass_kind kind;
    std::optional<std::string> description;
    std::optional<std::string> prompt;
  };
  // Trailing line feeds go first, then the last one left splits description from prompt.
  // "a\n\nPIN:" gives "a\n" and "PIN:", while "\n\n" shrinks to an empty prompt with no
  // description. A carriage return is ordinary text. Confirmations and messages are not split: the
  // whole text becomes the description, and a missing text becomes "Passphrase:" there too.
  const row rows[] = {
      {nullptr, askpass_kind::passphrase, std::nullopt, "Passphrase:"},
      {"PIN:", askpass_kind::passphrase, std::nullopt, "PIN:"},
      {"a\nb\nPIN:", askpass_kind::passphrase, "a\nb", "PIN:"},
      {"a\nPIN: \n", askpass_kind::passphrase, "a", "PIN: "},
      {"\n\n", askpass_kind::passphrase, std::nullopt, ""},
      {"\nPIN:", askpass_kind::passphrase, "", "PIN:"},
      {"a\n\nPIN:", askpass_kind::passphrase, "a\n", "PIN:"},
      {"a\r\nPIN:\r", askpass_kind::passphrase, "a\r", "PIN:\r"},
      {"Allow?\nKey x.\n", askpass_kind::confirmation, "Allow?\nKey x.", std::nullopt},
      {nullptr, askpass_kind::message, "Passphrase:", std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text != nullptr ? r.text : "(none)");
    // Without this, a field left by the previous row could pass for this row's result.
    reset_request(reset_mode::full);
    ASSERT_EQ(askpass_set_question(&current_request, r.text, r.kind), 0u);
    EXPECT_EQ(text(current_request.description), r.description);
    EXPECT_EQ(text(current_request.prompt), r.prompt);
  }
}

// What the seam saw of each write.
struct write_call {
  int fd;
  std::string bytes;
  bool from_pool;
};
std::vector<write_call> writes;
// Decides what a recorded write returns; null means that all bytes were taken. It outlives a test,
// so each test sets it before use.
ssize_t (*next_write)(int, const void*, size_t) = nullptr;

// Stands in for sys.write, a plain function pointer, so its state has to be global. It copies the
// bytes during the call, because the buffer may be released later, and records before next_write
// runs, so failed attempts count too.
ssize_t recording_write(int fd, const void* buf, size_t count) {
  const auto* at = static_cast<const unsigned char*>(buf);
  // The whole range must lie in the pool, not just its start; an end equal to the pool's end is
  // still inside.
  const bool from_pool =
      at >= secure_pool.pool_base && at + count <= secure_pool.pool_base + secure_pool.pool_size;
  writes.push_back({fd, std::string(static_cast<const char*>(buf), count), from_pool});
  return next_write != nullptr ? next_write(fd, buf, count) : static_cast<ssize_t>(count);
}

TEST_F(AskpassRecord, AnswerLeavesInOneWriteFromThePool) {
  struct row {
    const char* name;
    std::size_t length;
  };
  // The last two fill the 2048-byte buffer to its end, so the line feed
  // needs a larger one.
  for (const row& r : {row{"short", 13}, row{"empty", 0}, row{"fills all but two", 2046},
                       row{"fills all but one", 2047}}) {
    SCOPED_TRACE(r.name);
    writes.clear();
    next_write = nullptr;
    sys.write = recording_write;
    pin_buffer_reserve(&current_request, 0);
    ASSERT_NE(current_request.pin, nullptr);
    const std::string secret(r.length, 'k');
    if (r.length > 0) {
      // The extra byte is for the terminator: 2047 characters take 2048 bytes, and the line feed
      // then makes 2049.
      pin_buffer_reserve(&current_request, static_cast<std::int32_t>(r.length + 1));
      std::memcpy(current_request.pin, secret.c_str(), r.length + 1);
    }
    EXPECT_EQ(askpass_write_answer(&current_request, 7), 0u);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].fd, 7);
    EXPECT_EQ(writes[0].bytes, secret + "\n");
    EXPECT_TRUE(writes[0].from_pool);
    // The next row then starts from a new buffer, not from one this row has grown.
    pin_buffer_release(&current_request.pin, &current_request.pin_len);
  }
}

// The seam's rules still hold: an interrupted write is retried, and a
// failure comes back as its errno.
TEST_F(AskpassRecord, InterruptedAndFailedWrites) {
  // A lambda converts to a function pointer only if it captures nothing, so the counter is static,
  // and it is reset by hand in case the test is repeated in one process.
  static int calls;
  calls = 0;
  next_write = [](int, const void*, size_t count) -> ssize_t {
    if (calls++ == 0) {
      errno = EINTR;
      return -1;
    }
    return static_cast<ssize_t>(count);
  };
  sys.write = recording_write;
  writes.clear();
  pin_buffer_reserve(&current_request, 0);
  std::memcpy(current_request.pin, "Pw-Again", 9);
  EXPECT_EQ(askpass_write_answer(&current_request, 1), 0u);
  // The interrupted attempt and its retry are both recorded; the retry must carry the whole
  // answer, as the first took no bytes.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].bytes, "Pw-Again\n");

  next_write = [](int, const void*, size_t) -> ssize_t {
    errno = EPIPE;
    return -1;
  };
  writes.clear();
  // Reuses the buffer of the first answer. The eighth byte copied is the terminator, which cuts
  // off what remains of the longer "Pw-Again".
  std::memcpy(current_request.pin, "Pw-Gone", 8);
  EXPECT_STREQ(error_text(askpass_write_answer(&current_request, 1)), "Broken pipe");
  EXPECT_EQ(writes.size(), 1u);
  next_write = nullptr;
  pin_buffer_release(&current_request.pin, &current_request.pin_len);
}

// A confirmation asks with no passphrase buffer; a passphrase question with
// one, and the buffer is gone again afterwards whatever the handler did.
TEST_F(AskpassRecord, HandlerSeesTheRecordAsTheCommandsPrepareIt) {
  static bool had_pin;
  static std::int32_t one_button;
  static int result;
  const prompt_handler saved = active_prompt_handler;
  active_prompt_handler = [](prompt_request* request) {
    had_pin = request->pin != nullptr && request->pin_len >= PIN_BUFFER_MIN_SIZE;
    one_button = request->one_button;
    request->frontend_error = result < 0 || result == 0 ? make_error(ERR_CANCELED) : 0;
    // The text is filled in even when the handler reports a cancel, so the final check on writes
    // also shows that a cancelled passphrase is not sent.
    if (request->pin != nullptr) std::memcpy(request->pin, "Pw-Seen", 8);
    return result;
  };
  // Cleared once for all rows, not per row: the count at the end covers all of them.
  writes.clear();
  next_write = nullptr;
  sys.write = recording_write;
  struct row {
    askpass_kind kind;
    int handler_result;
    bool pin;
    std::int32_t one_button;
    int status;
  };
  for (const row& r :
       {row{askpass_kind::passphrase, 1, true, 0, 0}, row{askpass_kind::passphrase, -1, true, 0, 1},
        row{askpass_kind::confirmation, 1, false, 0, 0},
        row{askpass_kind::confirmation, 0, false, 0, 1}, row{askpass_kind::message, 1, false, 1, 0},
        row{askpass_kind::message, 0, false, 1, 1}}) {
    SCOPED_TRACE(static_cast<int>(r.kind) * 10 + r.handler_result);
    result = r.handler_result;
    EXPECT_EQ(askpass_ask(&current_request, r.kind), r.status);
    EXPECT_EQ(had_pin, r.pin);
    EXPECT_EQ(one_button, r.one_button);
    EXPECT_EQ(current_request.pin, nullptr);
  }
  // Restored before the ASSERT below, which would leave the test on failure; the EXPECTs in the
  // loop do not.
  active_prompt_handler = saved;
  // Of the six rows, only the accepted passphrase writes; confirmations and messages answer by
  // status alone.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, "Pw-Seen\n");
}

}  // namespace
