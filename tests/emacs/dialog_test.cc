// Dialogs through the stand-in Emacs: the exact lines it receives, the
// answers and what they leave in the request, and the recovery after a
// reply that was given up.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialog/pin_buffer.h"
#include "emacs/emacs_connection.h"
#include "emacs/emacs_dialog.h"
#include "secmem/secure_pool.h"
#include "stand_in_emacs.h"
#include "test_support.h"

namespace emacs_test {
namespace {

using lines_t = std::vector<std::string>;

// The top byte of these values is a source, here 5, and the low bits are the code. CANCELED is 5 *
// 16777216 + 99 = 83886179, the decimal number that the scripted ERR lines carry, and TIMED_OUT is
// 83886080 + 62 = 83886142.
constexpr error_value GENERAL = 0x05000101;
constexpr error_value TIMED_OUT = 0x0500003E;
constexpr error_value CANCELED = 0x05000063;

// A reply of the stand-in that sends `bytes` as they are, line feeds
// included, and then ends the connection when `hang_up` says so.
stand_in_emacs::reply raw(const std::string& bytes, bool hang_up = false) {
  stand_in_emacs::reply lines{"<raw>" + bytes};
  if (hang_up) lines.emplace_back("<close>");
  return lines;
}

// Fixture shared by the dialog tests. Whether `request_` holds a pin buffer decides the question:
// with one the dialog asks GETPIN and fails with -1, without one it asks CONFIRM and fails with 0.
class dialog_test : public testing::Test {
 public:
  // An owned copy for a text field of the request.
  char* text(const char* value) {
    // The vector holds pointers, so a string handed out earlier stays valid when the vector grows.
    // It lives until TearDown even if the request field is overwritten or set to null before that.
    texts_.push_back(strdup(value));
    return texts_.back();
  }

 protected:
  void SetUp() override {
    // The connection state is global to the program, so it is reset both before and after a test.
    // A link left open by one test would otherwise be used by the next.
    reset_front_end();
    request_.timeout = 5;
  }
  void TearDown() override {
    reset_front_end();
    pin_buffer_release(&request_.pin, &request_.pin_len);
    // The request only borrows these strings. They are freed here and nowhere else in the fixture,
    // so a field set through `text` must not be freed by a test.
    for (char* text : texts_) std::free(text);
  }
  void want_passphrase() {
    pin_buffer_reserve(&request_, 0);
    // A fatal assertion in a helper returns from the helper only. The calling test still runs on,
    // with a null `pin`, after the failure is recorded.
    ASSERT_NE(request_.pin, nullptr);
  }
  // Clears the outcome fields and nothing else, so texts and pin buffer carry over to the next
  // question. Call it before asking again, or an outcome of the previous dialog could pass for a
  // new one.
  void clear_results() {
    request_.frontend_error = 0;
    request_.user_canceled = 0;
    request_.pin_repeated = 0;
  }

  // Declared before `tmpdir_`, whose initializer reads `dir_.path()`. Members are built in
  // declaration order and destroyed in reverse, so the directory outlives the scope that refers to
  // it.
  temp_dir dir_;
  tmpdir_scope tmpdir_{dir_.path()};
  prompt_request request_{};
  std::vector<char*> texts_;
};

// Pins down the order of the texts and their escaping: a line feed goes out as %0A and a percent
// sign as %25, while quotes stay as they are. Both cancel labels are set, and "Abort" from
// `cancel` wins over `default_cancel`.
TEST_F(dialog_test, passphrase_transcript) {
  request_.description = text("Enter the passphrase\nfor \"key\" 100%");
  request_.error = text("Bad passphrase (try 2 of 3)");
  request_.default_prompt = text("Passphrase:");
  request_.repeat_label = text("Repeat:");
  request_.repeat_error = text("Entries differ");
  request_.default_ok = text("_OK");
  request_.cancel = text("Abort");
  request_.default_cancel = text("_Cancel");
  want_passphrase();
  stand_in_emacs emacs(dir_.path());
  emacs.script("GETPIN", {"D a%25b%0Ac", "OK"});

  EXPECT_EQ(ask_emacs(&request_), 1);
  EXPECT_EQ(emacs.lines(), (lines_t{
                               "SETTITLE veilgate-emacs",
                               "SETDESC Enter the passphrase%0Afor \"key\" 100%25",
                               "SETERROR Bad passphrase (try 2 of 3)",
                               "SETPROMPT Passphrase:",
                               "SETREPEAT Repeat:",
                               "SETREPEATERROR Entries differ",
                               "SETOK _OK",
                               "SETCANCEL Abort",
                               "GETPIN",
                           }));
  EXPECT_STREQ(request_.pin, "a%b\nc");
  EXPECT_EQ(request_.pin_repeated, 1);
  EXPECT_EQ(request_.frontend_error, 0u);
  EXPECT_EQ(request_.user_canceled, 0);
}

TEST_F(dialog_test, confirmation_transcripts) {
  struct confirm_case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture anything. They get the fixture as an
    // argument instead and reach its `text` through it, which is why that method is public.
    void (*fill)(dialog_test*, prompt_request*);
    lines_t lines;
  };
  // A null field sends no line, but an empty one does: the description "" gives "SETDESC " with
  // nothing after the space. An explicit title wins over the owner, and `prompt` and `ok` win over
  // their defaults. `default_cancel` is sent in the first case because `cancel` is null.
  const confirm_case cases[] = {
      {"own title, empty description, own labels",
       [](dialog_test* t, prompt_request* r) {
         r->title = t->text("Confirm signing");
         r->owner_pid = 4242;
         r->owner_host = t->text("far.invalid");
         r->description = t->text("");
         r->prompt = t->text("Really?");
         r->default_prompt = t->text("unused");
         r->ok = t->text("Yes");
         r->default_ok = t->text("unused");
         r->default_cancel = t->text("Nope");
         r->notok = t->text("No");
       },
       {"SETTITLE Confirm signing", "SETDESC ", "SETPROMPT Really?", "SETOK Yes", "SETCANCEL Nope",
        "SETNOTOK No", "CONFIRM"}},
      {"title from the owner, nothing else set",
       [](dialog_test* t, prompt_request* r) {
         r->owner_pid = 4242;
         r->owner_host = t->text("far.invalid");
       },
       {"SETTITLE [4242]@far.invalid", "CONFIRM"}},
      {"owner without host",
       [](dialog_test*, prompt_request* r) { r->owner_pid = 17; },
       {"SETTITLE [17] <unknown host>", "CONFIRM"}},
  };
  for (const confirm_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_front_end();
    prompt_request fresh{};
    // Resets every field, so a label of one case cannot show up in the transcript of the next. No
    // pin buffer is lost by this, as this test reserves none, and the strings stay owned by
    // `texts_`.
    request_ = fresh;
    request_.timeout = 5;
    c.fill(this, &request_);
    stand_in_emacs emacs(dir_.path());
    EXPECT_EQ(ask_emacs(&request_), 1);
    EXPECT_EQ(emacs.lines(), c.lines);
  }
}

// Each case feeds raw bytes as the answer to GETPIN and checks the decoded passphrase, the error
// and the cancel flag together. A failed dialog must leave the buffer as it was.
TEST_F(dialog_test, passphrase_answers) {
  struct answer_case {
    const char* name;
    std::string answer;
    std::string pin;
    int result;
    error_value error;
    int canceled;
    // The default lets all cases but the last leave this out.
    bool hang_up = false;  // Emacs closes the connection after the answer
  };
  const std::string a500(500, 'a');
  // Data lines are joined before they are decoded: "ab%4" and "1z" make "ab%41z", and %41 is "A",
  // giving "abAz". The size limit lies between 500 + 501 = 1001 bytes, which pass, and 1002, which
  // fail. Code 99 counts as cancelled whatever the source, as in 16777315 = 16777216 + 99. An ERR
  // whose code is 0 still has to fail, so it becomes GENERAL.
  const answer_case cases[] = {
      {"escaped percent", "D a%25b\nOK\n", "a%b", 1, 0, 0},
      {"escaped line feed", "D one%0Atwo%0D\nOK\n", "one\ntwo\r", 1, 0, 0},
      {"trailing percent kept", "D ab%\nOK\n", "ab%", 1, 0, 0},
      {"percent and one byte kept", "D ab%4\nOK\n", "ab%4", 1, 0, 0},
      {"escape split over data lines", "D ab%4\nD 1z\nOK\n", "abAz", 1, 0, 0},
      {"lower and upper hex", "D %e4%C3%a9\nOK\n", "\xE4\xC3\xA9", 1, 0, 0},
      {"decoded NUL ends the passphrase", "D ab%00cd\nOK\n", "ab", 1, 0, 0},
      {"no data is the empty passphrase", "OK\n", "", 1, 0, 0},
      {"1001 escaped bytes", "D " + a500 + "\nD " + a500 + "b\nOK\n", a500 + a500 + "b", 1, 0, 0},
      {"1002 escaped bytes", "D " + a500 + "\nD " + a500 + "bc\nOK\n", "leftover", -1, GENERAL, 0},
      {"cancelled", "ERR 83886179 Operation cancelled\n", "leftover", -1, CANCELED, 1},
      {"cancelled without source", "ERR 99\n", "leftover", -1, 99, 1},
      {"other source, code 99", "ERR 16777315\n", "leftover", -1, 16777315, 1},
      {"other error", "ERR 83886142 timeout in Emacs\n", "leftover", -1, TIMED_OUT, 0},
      {"ERR 0", "ERR 0\n", "leftover", -1, GENERAL, 0},
      {"ERR with source and code 0", "ERR 83886080 x\n", "leftover", -1, GENERAL, 0},
      {"ERR with another source, code 0", "ERR 65536\n", "leftover", -1, GENERAL, 0},
      {"no frame to ask on, passed on", "ERR 85 no frame\n", "leftover", -1, 85, 0},
      {"stream ends before OK", "D abc\n", "leftover", -1, GENERAL, 0, true},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_front_end();
    clear_results();
    want_passphrase();
    // A marker to tell an untouched buffer from a written one. Failing cases expect to find it
    // again, while the case without data expects "", so success has to overwrite it even when no
    // passphrase bytes arrived.
    std::snprintf(request_.pin, static_cast<std::size_t>(request_.pin_len), "%s", "leftover");
    request_.repeat_label = text("Repeat:");
    stand_in_emacs emacs(dir_.path());
    emacs.script("GETPIN", raw(c.answer, c.hang_up));
    EXPECT_EQ(ask_emacs(&request_), c.result);
    EXPECT_EQ(std::string(request_.pin), c.pin);
    EXPECT_EQ(request_.frontend_error, c.error);
    EXPECT_EQ(request_.user_canceled, c.canceled);
    EXPECT_EQ(request_.pin_repeated, c.result == 1 ? 1 : 0);
    // An answer given up on is withdrawn ("CANCEL ended"), which the
    // stand-in may not have read yet: only the question's lines count here.
    lines_t received = emacs.lines();
    if (!received.empty() && received.back() == "CANCEL ended") received.pop_back();
    EXPECT_EQ(received, (lines_t{"SETTITLE veilgate-emacs", "SETREPEAT Repeat:", "GETPIN"}));
    request_.repeat_label = nullptr;
  }
}

TEST_F(dialog_test, confirmation_answers) {
  struct answer_case {
    const char* name;
    std::string answer;
    int result;
    error_value error;
    int canceled;
  };
  // Failures give 0 here, where a passphrase gives -1. Only code 99 sets the cancel flag: 83886278
  // is 83886080 + 198 and leaves it clear. A little data before OK is tolerated, but 16 bytes are
  // too many and turn the OK into GENERAL.
  const answer_case cases[] = {
      {"confirmed", "OK\n", 1, 0, 0},
      {"confirmed with data", "D yes\nOK\n", 1, 0, 0},
      {"not confirmed", "ERR 83886194 Not confirmed\n", 0, 0x05000072, 0},
      {"cancelled", "ERR 83886179\n", 0, CANCELED, 1},
      {"fully cancelled", "ERR 83886278\n", 0, 0x050000C6, 0},
      {"ERR 0", "ERR 0\n", 0, GENERAL, 0},
      {"oversized data", "D 0123456789abcdef\nOK\n", 0, GENERAL, 0},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_front_end();
    clear_results();
    stand_in_emacs emacs(dir_.path());
    emacs.script("CONFIRM", raw(c.answer));
    EXPECT_EQ(ask_emacs(&request_), c.result);
    EXPECT_EQ(request_.frontend_error, c.error);
    EXPECT_EQ(request_.user_canceled, c.canceled);
    // As for passphrases: a withdrawal the stand-in may not have read yet
    // is not one of the question's lines.
    lines_t received = emacs.lines();
    if (!received.empty() && received.back() == "CANCEL ended") received.pop_back();
    EXPECT_EQ(received, (lines_t{"SETTITLE veilgate-emacs", "CONFIRM"}));
  }
}

// Counts the program's send calls and what each carried.
std::vector<std::string> sends;
ssize_t send_noting(int fd, const void* buf, size_t count, int flags) {
  const ssize_t put = sys_real.send(fd, buf, count, flags);
  // Notes just the bytes the system took, so a partial send would appear as separate entries and a
  // failed one not at all.
  if (put > 0) sends.emplace_back(static_cast<const char*>(buf), static_cast<std::size_t>(put));
  return put;
}

// The texts leave in one write and their replies are read in order; then
// the question goes out, and after its answer the connection is closed.
TEST_F(dialog_test, texts_leave_together_and_the_connection_ends_with_the_answer) {
  request_.description = text("desc");
  request_.prompt = text("Pass:");
  request_.ok = text("Yes");
  want_passphrase();
  stand_in_emacs emacs(dir_.path());
  emacs.script("GETPIN", {"D pw", "OK"});
  sys_guard guard;
  // The list is global and would keep entries from an earlier run of the test.
  sends.clear();
  sys.send = send_noting;

  EXPECT_EQ(ask_emacs(&request_), 1);
  EXPECT_STREQ(request_.pin, "pw");
  // Two entries mean two send calls: four texts in the first, the question alone in the second.
  // Sending the texts one by one would give five entries.
  EXPECT_EQ(sends, (lines_t{"SETTITLE veilgate-emacs\nSETDESC desc\nSETPROMPT Pass:\nSETOK Yes\n",
                            "GETPIN\n"}));
  EXPECT_EQ(test_link.emacs_socket, -1);
  EXPECT_EQ(emacs.connections(), 1);
}

// Every wait of a dialog is bounded by the request's time-out, and a wait
// that runs out is reported as a time-out.
TEST_F(dialog_test, waits_that_run_out_are_time_outs) {
  struct wait_case {
    const char* name;
    stand_in_emacs::reply greeting;
    const char* late_word;    // the command whose reply comes late; NULL: none
    bool startup_connection;  // the dialog begins on an open connection
    lines_t lines;
  };
  // The expected lines show where each dialog stopped. After a late reply to SETTITLE, CONFIRM is
  // never sent. The first case must not open its connection beforehand, since the silent greeting
  // is the very wait under test.
  const wait_case cases[] = {
      {"silent greeting of the dialog's connection", {}, nullptr, false, {}},
      {"late reply to a text", {"OK"}, "SETTITLE", true, {"SETTITLE veilgate-emacs"}},
      {"late answer", {"OK"}, "CONFIRM", true, {"SETTITLE veilgate-emacs", "CONFIRM"}},
  };
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_front_end();
    clear_results();
    request_.timeout = 1;
    stand_in_emacs emacs(dir_.path(), c.greeting);
    if (c.late_word != nullptr) emacs.script(c.late_word, {"<sleep 2500>", "OK"});
    if (c.startup_connection) {
      // Opened with the longer time-out of 5, so the greeting is already dealt with and the only
      // wait that can run out is the one for `late_word`.
      ASSERT_EQ(emacs_open(&test_link, 5), 0u);
    }
    stderr_capture capture;
    EXPECT_EQ(ask_emacs(&request_), 0);
    EXPECT_EQ(request_.frontend_error, TIMED_OUT);
    EXPECT_EQ(test_link.emacs_socket, -1);
    EXPECT_EQ(emacs.lines(), c.lines);
    (void)capture.text();
  }
}

TEST_F(dialog_test, a_late_answer_is_never_taken_for_a_later_one) {
  want_passphrase();
  request_.timeout = 1;
  stand_in_emacs emacs(dir_.path());
  // Replies scripted for the same word are used in order, one per GETPIN: the first question gets
  // the late answer and the second gets "fresh".
  emacs.script("GETPIN", {"<sleep 2500>", "D stale", "OK"});
  emacs.script("GETPIN", {"D fresh", "OK"});

  EXPECT_EQ(ask_emacs(&request_), -1);
  EXPECT_EQ(request_.frontend_error, TIMED_OUT);
  EXPECT_EQ(test_link.emacs_socket, -1);

  // The late answer goes out on the first connection only, which the
  // program closed: the next one gets its own answer.
  request_.timeout = 5;
  clear_results();
  EXPECT_EQ(ask_emacs(&request_), 1);
  EXPECT_STREQ(request_.pin, "fresh");
  EXPECT_EQ(emacs.connections(), 2);
  // Connections count from 0, so this is the second one. The title is sent again, because nothing
  // told to the first connection carries over.
  EXPECT_EQ(emacs.lines(1), (lines_t{"SETTITLE veilgate-emacs", "GETPIN"}));
}

TEST_F(dialog_test, an_abandoned_text_reply_ends_the_dialog_on_that_connection) {
  request_.description = text("desc");
  stand_in_emacs emacs(dir_.path());
  // The title's reply carries more data than a command's reply may.
  emacs.script("SETTITLE", {"D 0123456789abcdef", "OK"});

  EXPECT_EQ(ask_emacs(&request_), 0);
  EXPECT_EQ(request_.frontend_error, GENERAL);

  clear_results();
  EXPECT_EQ(ask_emacs(&request_), 1);
  // The scripted SETTITLE reply was used up by the first dialog, so this connection gets ordinary
  // replies and the whole dialog goes through.
  EXPECT_EQ(emacs.lines(1), (lines_t{"SETTITLE veilgate-emacs", "SETDESC desc", "CONFIRM"}));
  // Both texts left together, and the question was never asked. Looked at
  // once the stand-in has taken all five lines: the first connection's
  // thread may note its second line after the program went on.
  EXPECT_TRUE(emacs.wait_for_lines(5));
  EXPECT_EQ(emacs.lines(0), (lines_t{"SETTITLE veilgate-emacs", "SETDESC desc"}));
}

TEST_F(dialog_test, a_lost_connection_is_made_afresh) {
  want_passphrase();
  stand_in_emacs emacs(dir_.path());
  // The data line breaks off without its line feed before the connection ends. The fragment "par"
  // must not become a passphrase, and the loss is reported as GENERAL, not as a time-out.
  emacs.script("GETPIN", {"<raw>D par", "<close>"});
  emacs.script("GETPIN", {"D whole", "OK"});

  EXPECT_EQ(ask_emacs(&request_), -1);
  EXPECT_EQ(request_.frontend_error, GENERAL);
  EXPECT_EQ(test_link.emacs_socket, -1);

  clear_results();
  EXPECT_EQ(ask_emacs(&request_), 1);
  EXPECT_STREQ(request_.pin, "whole");
  EXPECT_EQ(emacs.connections(), 2);
}

// Each case first loses a working connection through an oversized answer, then makes the
// reconnection fail, and asks once for a confirmation and once for a passphrase. Both must fail
// with the same messages.
TEST_F(dialog_test, a_failed_reconnection_fails_the_dialog) {
  struct refusal_case {
    const char* name;
    bool needs_root;
    stand_in_emacs::reply second_greeting;
    std::string messages;
  };
  const refusal_case cases[] = {
      {"socket given away",
       true,
       {"OK"},
       "socket is not owned by the same user\nveilgate-emacs: cannot use the Emacs socket " +
           socket_path(dir_.path()) +
           ": start Emacs with the veilgate package listening (M-x veilgate-mode), and give "
           "Emacs and the agent the same TMPDIR\n"},
      {"Emacs refuses the greeting",
       false,
       {"ERR 83886179 busy"},
       "veilgate-emacs: Emacs at " + socket_path(dir_.path()) +
           " refused the connection (ERR 83886179)\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving the socket to another user takes root, so without it this case is skipped and the
    // rest still run.
    if (c.needs_root && geteuid() != 0) continue;
    reset_front_end();
    clear_results();
    stand_in_emacs emacs(dir_.path(), c.second_greeting);
    // The first connection gets this greeting. Later ones fall back to the constructor's
    // `second_greeting`, which is how the refusal hits just the reconnection.
    emacs.script_greeting({"OK"});
    emacs.script("CONFIRM", {"D 0123456789abcdef", "OK"});
    EXPECT_EQ(ask_emacs(&request_), 0);
    EXPECT_EQ(test_link.emacs_socket, -1);
    if (c.needs_root) {
      ASSERT_EQ(chown(emacs.socket_path().c_str(), 65534, 65534), 0);
    }

    clear_results();
    stderr_capture capture;
    EXPECT_EQ(ask_emacs(&request_), 0);
    EXPECT_EQ(request_.frontend_error, GENERAL);
    EXPECT_EQ(test_link.emacs_socket, -1);
    EXPECT_EQ(capture.text(), c.messages);
    // The first question, and its withdrawal when its answer did not fit
    // (which the stand-in may still be reading).
    for (int i = 0; i < 200 && emacs.lines().size() < 3; ++i) usleep(10000);
    EXPECT_EQ(emacs.lines(), (lines_t{"SETTITLE veilgate-emacs", "CONFIRM", "CANCEL ended"}));

    want_passphrase();
    clear_results();
    stderr_capture again;
    EXPECT_EQ(ask_emacs(&request_), -1);
    EXPECT_EQ(request_.frontend_error, GENERAL);
    EXPECT_EQ(again.text(), c.messages);
    // The next case begins with a confirmation again, so the request must not keep its pin buffer.
    pin_buffer_release(&request_.pin, &request_.pin_len);
  }
}

ssize_t send_breaks(int, const void*, size_t, int) {
  // EPIPE is what puts "Broken pipe" into the expected message. The 24 bytes there are "SETTITLE
  // veilgate-emacs" with 23 characters plus its line feed.
  errno = EPIPE;
  return -1;
}

TEST_F(dialog_test, a_dialog_that_cannot_be_asked_fails) {
  struct broken_case {
    const char* name;
    bool passphrase;
    int result;
    std::string messages;
  };
  const broken_case cases[] = {
      // The first failed send drops the connection: nothing more is tried.
      {"passphrase", true, -1, "failed to send 24 bytes to socket: Broken pipe\n"},
      {"confirmation", false, 0, "failed to send 24 bytes to socket: Broken pipe\n"},
  };
  stand_in_emacs emacs(dir_.path());
  for (const broken_case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_results();
    if (c.passphrase) want_passphrase();
    // The previous case dropped the link, so each case needs a new one. It is opened before the
    // send function is replaced, which leaves the dialog's first text as the first send to fail.
    if (test_link.emacs_socket < 0) {
      ASSERT_EQ(emacs_open(&test_link, 5), 0u);
    }
    sys_guard guard;
    sys.send = send_breaks;
    stderr_capture capture;
    EXPECT_EQ(ask_emacs(&request_), c.result);
    EXPECT_EQ(request_.frontend_error, GENERAL);
    EXPECT_EQ(request_.user_canceled, 0);
    EXPECT_EQ(capture.text(), c.messages);
    EXPECT_EQ(test_link.emacs_socket, -1);
    pin_buffer_release(&request_.pin, &request_.pin_len);
  }
  EXPECT_TRUE(emacs.lines().empty());
}

TEST_F(dialog_test, no_answer_buffer_means_no_question) {
  want_passphrase();
  stand_in_emacs emacs(dir_.path());
  // Connected first, as the route does: the greeting takes the receive
  // buffer from the pool before any dialog.
  ASSERT_EQ(emacs_open(&test_link, 5), 0u);
  std::vector<void*> taken;
  // Drains the pool in blocks of the answer's size until none is left, so the dialog's own request
  // for such a block has to fail. The pin buffer was reserved earlier and is not affected.
  for (void* block; (block = secure_alloc(EMACS_ANSWER_SIZE)) != nullptr;) taken.push_back(block);
  const int result = emacs_dialog(&test_link, &request_);
  // Given back before the checks, so a failing expectation cannot leave the pool empty for the
  // cleanup and later tests.
  for (void* block : taken) secure_free(block);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(request_.frontend_error, 0x05008056u);
  // Not even the title was sent, so the answer buffer is obtained before anything is written. The
  // link is still closed afterwards.
  EXPECT_EQ(emacs.lines(), lines_t{});
  EXPECT_EQ(test_link.emacs_socket, -1);
}

TEST_F(dialog_test, the_touch_file_moves_after_a_failed_dialog) {
  const std::string touch = dir_.path() + "/touched";
  // If `creat` fails it returns -1, and closing -1 fails too, so this one check covers both calls.
  ASSERT_EQ(close(creat(touch.c_str(), 0600)), 0);
  // Access and modification time are set far in the past. Any update then shows as a larger
  // `st_mtime`, without sleeping past the clock's resolution.
  const utimbuf old_times{1000000000, 1000000000};
  ASSERT_EQ(utime(touch.c_str(), &old_times), 0);
  request_.touch_file = text(touch.c_str());
  stand_in_emacs emacs(dir_.path());
  emacs.script("CONFIRM", {"ERR 83886179"});
  EXPECT_EQ(ask_emacs(&request_), 0);
  struct stat status {};
  ASSERT_EQ(stat(touch.c_str(), &status), 0);
  EXPECT_GT(status.st_mtime, 1000000000);
}

}  // namespace
}  // namespace emacs_test
