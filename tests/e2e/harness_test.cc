// The real program against a real Emacs running the veilgate package, with
// the user's answers supplied by a script inside Emacs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "emacs_harness.h"
#include "stand_in_emacs.h"

namespace {

using lines = std::vector<std::string>;

class WithEmacs : public ::testing::Test {
 protected:
  // Starts Emacs with `answers`, then the program, and reads its greeting.
  // Called as ASSERT_NO_FATAL_FAILURE(start(...)): a failure ends the test.
  void start(const std::string& answers) {
    emacs = std::make_unique<emacs_harness>(tmp.path(), answers);
    ASSERT_TRUE(emacs->wait_until_listening()) << "Emacs did not start listening; it said:\n"
                                               << emacs->output();
    program = std::make_unique<child_process>(std::vector<std::string>{program_path()},
                                              child_process::env_changes{{"TMPDIR", tmp.path()}});
    ASSERT_EQ(program->read_line(30000), "OK veilgate-emacs ready") << program->stderr_text();
  }
  lines request(const std::string& line) { return program->request(line, 30000); }

  temp_dir tmp;
  std::unique_ptr<emacs_harness> emacs;
  std::unique_ptr<child_process> program;
};

TEST_F(WithEmacs, GetpinReturnsThePassphrase) {
  ASSERT_NO_FATAL_FAILURE(start(R"(("correct horse%battery staple"))"));
  EXPECT_EQ(request("SETDESC Unlock the key%0A'work'"), lines{"OK"});
  EXPECT_EQ(request("SETPROMPT Passphrase:"), lines{"OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D correct horse%25battery staple", "OK"}));
  ASSERT_EQ(emacs->dialogs().size(), 1u);
  EXPECT_NE(emacs->dialogs()[0].find("Passphrase:"), std::string::npos) << emacs->dialogs()[0];
}

TEST_F(WithEmacs, RepeatedEntriesThatMatch) {
  ASSERT_NO_FATAL_FAILURE(start(R"(("same" "same"))"));
  EXPECT_EQ(request("SETREPEAT Again:"), lines{"OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"S PIN_REPEATED", "D same", "OK"}));
}

TEST_F(WithEmacs, ConfirmMessageAndCancel) {
  ASSERT_NO_FATAL_FAILURE(start("(ok notok cancel ok quit)"));
  EXPECT_EQ(request("SETDESC Allow access?"), lines{"OK"});
  EXPECT_EQ(request("SETNOTOK _Deny"), lines{"OK"});
  EXPECT_EQ(request("CONFIRM"), lines{"OK"});
  EXPECT_EQ(request("SETNOTOK _Deny"), lines{"OK"});
  EXPECT_EQ(request("CONFIRM"),
            (lines{"S ERROR emacs.emacs 83886194 ", "ERR 83886194 Not confirmed"}));
  EXPECT_EQ(request("CONFIRM"),
            (lines{"S ERROR emacs.emacs 83886179 ", "ERR 83886179 Operation cancelled"}));
  EXPECT_EQ(request("MESSAGE"), lines{"OK"});
  EXPECT_EQ(request("GETPIN"),
            (lines{"S ERROR emacs.emacs 83886179 ", "ERR 83886179 Operation cancelled"}));
}

// Nobody answers within the time-out; the program gives up, Emacs withdraws
// the prompt, and the next dialog works on a fresh connection.
TEST_F(WithEmacs, TimeOutThenTheNextDialogWorks) {
  ASSERT_NO_FATAL_FAILURE(start(R"(((hold 20) "second try"))"));
  EXPECT_EQ(request("SETTIMEOUT 1"), lines{"OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"S ERROR emacs.emacs 83886142 ", "ERR 83886142 Timeout"}));
  EXPECT_EQ(request("SETTIMEOUT 30"), lines{"OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D second try", "OK"}));
  const lines dialogs = emacs->dialogs();
  EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), "(withdrawn)"), dialogs.end());
}

}  // namespace
