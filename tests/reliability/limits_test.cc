// The program at the edges of its limits: small stacks with large
// environments and arguments, descriptors numbered above 1024, an Emacs
// that never reads or answers slowly, the answer clock of a question that
// waits in Emacs before it is shown, a time-out of 0, and a question too
// long for an Emacs line.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "memory_scan.h"
#include "reliability_fixture.h"

namespace {

using Limits = reliability_session;

const lines TIMED_OUT = {"S ERROR emacs.emacs 83886142 ", "ERR 83886142 Timeout"};

// The program under `shell` commands that set its limits first, then exec
// it with `args`.
std::vector<std::string> under_shell(const std::string& setup, const char* program,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/bash", "-c", setup + " && exec \"$0\" \"$@\"", program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The highest descriptor of `pid` that is a socket, or -1.
int highest_socket(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return -1;
  int highest = -1;
  while (const dirent* entry = readdir(listing)) {
    char target[64] = {};
    const std::string link = dir + "/" + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).rfind("socket:", 0) == 0) {
      highest = std::max(highest, std::atoi(entry->d_name));
    }
  }
  closedir(listing);
  return highest;
}

// Small stacks: the stack wipe after each dialog is bounded by the stack
// that is there, so the answer arrives, and no copy of it is left.
TEST_F(Limits, SmallStacksWithLargeEnvironmentsAndArguments) {
  struct row {
    const char* name;
    int stack_kib;
    std::size_t environment_bytes;
    std::size_t argument_bytes;
  };
  const row rows[] = {
      {"32 KiB", 32, 0, 0},
      {"64 KiB and a 24 KB environment", 64, 24000, 0},
      {"128 KiB and a 96 KB argument", 128, 0, 96000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program.reset();
    emacs.reset();  // before the next one listens: it removes its socket
    emacs = std::make_unique<stand_in_emacs>(tmp.path());
    child_process::env_changes env = {{"TMPDIR", tmp.path()}};
    if (r.environment_bytes > 0)
      env["VEILGATE_TEST_FILLER"] = std::string(r.environment_bytes, 'e');
    std::vector<std::string> args;
    if (r.argument_bytes > 0) args = {"--ttytype", std::string(r.argument_bytes, 'a')};
    program = std::make_unique<child_process>(
        under_shell("ulimit -s " + std::to_string(r.stack_kib), program_path(), args), env);
    ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready") << program->stderr_text();
    const std::string secret = "Pw-Small-Stack-" + std::to_string(r.stack_kib) + "-5150";
    emacs->script("GETPIN", {"D " + secret, "OK"});
    EXPECT_EQ(request("GETPIN"), (lines{"D " + secret, "OK"}));
    ASSERT_EQ(request("NOP"), lines{"OK"});
    expect_no_trace(program->pid(), {secret});
    program->close_stdin();
    EXPECT_EQ(program->wait_exit(), 0) << program->stderr_text();
  }
}

// The askpass mode, where the question itself is the large argument.
TEST_F(Limits, SmallStackAskpassWithALargeQuestion) {
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  emacs->script("GETPIN", {"D Pw-Askpass-Stack", "OK"});
  const std::string question(96000, 'q');
  child_process askpass(under_shell("ulimit -s 128", VEILGATE_ASKPASS_PATH, {question}),
                        {{"TMPDIR", tmp.path()}});
  EXPECT_EQ(askpass.read_line(), "Pw-Askpass-Stack");
  EXPECT_EQ(askpass.wait_exit(), 0) << askpass.stderr_text();
}

// Over a thousand inherited descriptors: the Emacs socket is numbered above
// 1024, beyond what a select() set holds; every wait still works.
TEST_F(Limits, DescriptorsAbove1024) {
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  program = std::make_unique<child_process>(
      under_shell("ulimit -n 4096 && for fd in $(seq 3 1100); do eval \"exec $fd</dev/null\"; done",
                  program_path(), {}),
      child_process::env_changes{{"TMPDIR", tmp.path()}});
  ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready") << program->stderr_text();
  for (int dialog = 0; dialog < 3; ++dialog) {
    SCOPED_TRACE(dialog);
    emacs->script("GETPIN", {"<sleep 300>", "D Pw-High-Descriptor", "OK"});
    ASSERT_TRUE(program->send_line("GETPIN"));
    ASSERT_TRUE(emacs->wait_for_lines(static_cast<size_t>(3 * dialog + 3)));
    if (may_read_non_dumpable()) {
      EXPECT_GT(highest_socket(program->pid()), 1024);
    } else {
      skip_for_non_dumpable("its descriptors");
    }
    EXPECT_EQ(program->read_answer(), (lines{"D Pw-High-Descriptor", "OK"}));
  }
  EXPECT_EQ(request("SETTIMEOUT 1"), lines{"OK"});
  emacs->script("CONFIRM", {"<sleep 3000>", "OK"});
  EXPECT_EQ(request("CONFIRM", 5000), TIMED_OUT);
  program->close_stdin();
  EXPECT_EQ(program->wait_exit(), 0) << program->stderr_text();
}

// An Emacs that greets and then never reads: the dialog fails within its
// time-out (plus a second of slack for the caller's wait), whatever it sends.
TEST_F(Limits, EmacsThatNeverReads) {
  emacs =
      std::make_unique<stand_in_emacs>(tmp.path(), stand_in_emacs::reply{"OK", "<sleep 60000>"});
  launch();
  ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready");
  ASSERT_EQ(request("SETTIMEOUT 3"), lines{"OK"});
  const std::string text(990, '%');  // escaped, three times as long
  for (const char* command : {"SETDESC ", "SETERROR ", "SETPROMPT ", "SETOK ", "SETCANCEL "}) {
    ASSERT_EQ(request(command + text), lines{"OK"}) << command;
  }
  EXPECT_EQ(request("GETPIN", 4000), TIMED_OUT);
}

// An Emacs that answers each line after 1.8 s, each within the time-out of
// 2 s: the texts, question and answer together still take at most 2 s.
TEST_F(Limits, SlowRepliesEndAtTheDialogsDeadline) {
  start();
  ASSERT_EQ(request("SETTIMEOUT 2"), lines{"OK"});
  const std::vector<std::string> texts = {"SETDESC d",   "SETERROR e",       "SETPROMPT p",
                                          "SETREPEAT r", "SETREPEATERROR x", "SETOK o",
                                          "SETCANCEL c", "SETNOTOK n"};
  for (const std::string& text : texts) {
    ASSERT_EQ(request(text), lines{"OK"}) << text;
    emacs->script(text.substr(0, text.find(' ')), {"<sleep 1800>", "OK"});
  }
  emacs->script("SETTITLE", {"<sleep 1800>", "OK"});
  EXPECT_EQ(request("GETPIN", 3000), TIMED_OUT);
  for (const std::string& line : emacs->lines()) EXPECT_NE(line, "GETPIN");
}

// The answer's clock starts when Emacs shows the question ("S SHOWN"); the
// wait before that is bounded by the time-out once more; a question still
// open when the program gives up is withdrawn with its reason.
TEST_F(Limits, TheAnswerClockStartsWhenTheQuestionIsShown) {
  struct row {
    const char* name;
    lines reply;
    lines answer;
    int wait_ms;
    bool withdrawn;
  };
  const row rows[] = {
      {"queued 2.5 s, answered 1.5 s after it is shown",
       {"<sleep 2500>", "S SHOWN", "<sleep 1500>", "D Pw-Shown-Late", "OK"},
       {"D Pw-Shown-Late", "OK"},
       8000,
       false},
      {"answered 2.5 s after it is shown",
       {"S SHOWN", "<sleep 2500>", "OK"},
       TIMED_OUT,
       4000,
       true},
      {"never shown: the wait before it ends too",
       {"<sleep 5000>", "S SHOWN", "OK"},
       TIMED_OUT,
       6000,
       true},
      {"a second SHOWN does not move the clock",
       {"S SHOWN", "<sleep 1500>", "S SHOWN", "<sleep 1500>", "OK"},
       TIMED_OUT,
       3500,
       true},
      {"status lines the program does not know are ignored",
       {"S BUSY 3", "S SHOWN", "D Pw-Status", "OK"},
       {"D Pw-Status", "OK"},
       3000,
       false},
  };
  start();
  ASSERT_EQ(request("SETTIMEOUT 2"), lines{"OK"});
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t before = emacs->lines().size();
    emacs->script("GETPIN", r.reply);
    EXPECT_EQ(request("GETPIN", r.wait_ms), r.answer);
    if (r.withdrawn) {
      ASSERT_TRUE(emacs->wait_for_lines(before + 4));
      EXPECT_EQ(emacs->lines()[before + 3], "CANCEL timeout");
    }
  }
  EXPECT_EQ(program->stderr_text(), "");
}

// 0 is no time-out, from the command line and from SETTIMEOUT (also as a
// text without digits): a late greeting and a late answer are awaited.
TEST_F(Limits, TimeOutZeroIsNone) {
  emacs = std::make_unique<stand_in_emacs>(tmp.path(), stand_in_emacs::reply{"<sleep 1200>", "OK"});
  launch({"--timeout", "0"});
  ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready") << program->stderr_text();
  emacs->script("GETPIN", {"<sleep 1200>", "D Pw-No-Limit", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D Pw-No-Limit", "OK"}));
  for (const char* value : {"SETTIMEOUT 0", "SETTIMEOUT none"}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(request(value), lines{"OK"});
    emacs->script("CONFIRM", {"<sleep 1200>", "OK"});
    EXPECT_EQ(request("CONFIRM"), lines{"OK"});
  }
}

// An askpass question too long for one Emacs line is shown cut, with the
// marker, and the cut is said on stderr.
TEST_F(Limits, LongAskpassQuestionIsShownCut) {
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  emacs->script("GETPIN", {"D Pw-Long-Question", "OK"});
  const std::string question = std::string(100000, '%') + "\nPassphrase:";
  child_process askpass({VEILGATE_ASKPASS_PATH, question}, {{"TMPDIR", tmp.path()}});
  EXPECT_EQ(askpass.read_line(), "Pw-Long-Question");
  EXPECT_EQ(askpass.wait_exit(), 0);
  EXPECT_EQ(askpass.stderr_text(),
            "veilgate-emacs: the SETDESC text is longer than an Emacs line of 65536 bytes; it is "
            "cut, and the cut is marked in the question\n");
  bool found = false;
  for (const std::string& line : emacs->lines()) {
    if (line.rfind("SETDESC ", 0) != 0) continue;
    found = true;
    EXPECT_LE(line.size(), 65536u);
    EXPECT_EQ(line.substr(line.size() - 8), "\xE2\x80\xA6[cut]");
    EXPECT_EQ(line.substr(8, 6), "%25%25");
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(emacs->lines().back(), "GETPIN");
}

}  // namespace
