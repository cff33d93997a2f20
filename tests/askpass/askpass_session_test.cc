// The askpass program as a client runs it, against the stand-in Emacs: how
// the question reaches Emacs, what the client gets on stdout, and the exit
// status and messages for each way a question can end.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "askpass_fixture.h"
#include "program_session.h"
#include "wire_forms.h"

namespace {

using lines = std::vector<std::string>;
using AskpassSession = askpass_session;

// The texts of a passphrase question reach Emacs split as the clients mean
// them: the last line is the prompt, the lines before it the description.
TEST_F(AskpassSession, QuestionTextIsSplitIntoDescriptionAndPrompt) {
  struct row {
    const char* name;
    std::optional<std::string> question;
    std::optional<std::string> kind;
    lines descriptions;  // SETDESC arguments Emacs received
    lines prompts;       // SETPROMPT arguments
    const char* dialog;  // GETPIN or CONFIRM
  };
  const row rows[] = {
      {"no argument", std::nullopt, std::nullopt, {}, {"Passphrase:"}, "GETPIN"},
      {"one line (ssh)",
       "Enter passphrase for key '/k': ",
       std::nullopt,
       {},
       {"Enter passphrase for key '/k': "},
       "GETPIN"},
      {"one line (git)",
       "Password for 'https://alice@example.invalid': ",
       std::nullopt,
       {},
       {"Password for 'https://alice@example.invalid': "},
       "GETPIN"},
      {"three lines",
       "Unlock the key\n'work' (100%)\nPIN:",
       std::nullopt,
       {"Unlock the key%0A'work' (100%25)"},
       {"PIN:"},
       "GETPIN"},
      {"trailing line feeds",
       "Key 'work'\nPassphrase: \n\n",
       std::nullopt,
       {"Key 'work'"},
       {"Passphrase: "},
       "GETPIN"},
      {"empty first line", "\nPassphrase:", std::nullopt, {""}, {"Passphrase:"}, "GETPIN"},
      {"empty text", "", std::nullopt, {}, {""}, "GETPIN"},
      {"SSH_ASKPASS_PROMPT empty", "Pass:", "", {}, {"Pass:"}, "GETPIN"},
      {"SSH_ASKPASS_PROMPT unknown", "Pass:", "Confirm", {}, {"Pass:"}, "GETPIN"},
      // A confirmation shows no prompt line: the whole text is the question.
      {"confirm",
       "Allow use of key /k?\nKey fingerprint SHA256:x.\n",
       "confirm",
       {"Allow use of key /k?%0AKey fingerprint SHA256:x."},
       {},
       "CONFIRM"},
      // A message is a message in Emacs too: one button.
      {"none", "Using key /k", "none", {"Using key /k"}, {}, "MESSAGE"},
      {"options are questions", "--version", std::nullopt, {}, {"--version"}, "GETPIN"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const askpass_outcome outcome = ask(r.question, r.kind);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(arguments_of(outcome.emacs_lines, "SETDESC"), r.descriptions);
    EXPECT_EQ(arguments_of(outcome.emacs_lines, "SETPROMPT"), r.prompts);
    ASSERT_FALSE(outcome.emacs_lines.empty());
    EXPECT_EQ(outcome.emacs_lines.back(), r.dialog);
  }
}

// The title names the process that asked: here the test itself, with its
// command line, since it runs under the same user.
TEST_F(AskpassSession, TitleNamesTheParentProcess) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  std::ifstream cmdline("/proc/self/cmdline");
  std::string own_command;
  std::getline(cmdline, own_command, '\0');
  const askpass_outcome outcome = ask("Passphrase:");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const lines titles = arguments_of(outcome.emacs_lines, "SETTITLE");
  ASSERT_EQ(titles.size(), 1u);
  // Not "[" + std::string&&: gcc 12 warns there of an overlap that cannot happen (-Wrestrict).
  const std::string expected_start = std::string("[").append(std::to_string(getpid())) + "]@" +
                                     names.nodename + " (" + own_command.substr(0, 100);
  EXPECT_EQ(titles[0].substr(0, expected_start.size()), expected_start);
}

TEST_F(AskpassSession, PassphraseEndings) {
  struct row {
    const char* name;
    lines emacs_reply;
    int status;
    std::string out;
    std::string err_part;  // "" means stderr stays empty
  };
  const std::string secret = "correct horse%battery\rstaple";
  const row rows[] = {
      {"answer", data_reply(escape_data(secret)), 0, secret + "\n", ""},
      // The longest answer Emacs may give, split over two data lines.
      {"answer in two data lines", data_reply(std::string(995, 'x') + "%25%25"), 0,
       std::string(995, 'x') + "%%\n", ""},
      {"empty passphrase", {"OK"}, 0, "\n", ""},
      {"cancelled", {"ERR 83886179 Operation cancelled"}, 1, "", ""},
      {"cancelled after data", {"D Pw-Half", "ERR 99 cancelled"}, 1, "", ""},
      {"Emacs error", {"ERR 83886337 General error"}, 1, "", "veilgate-emacs: General error\n"},
      {"fully cancelled is not a plain cancel",
       {"ERR 83886278 Operation fully cancelled"},
       1,
       "",
       "Operation fully cancelled"},
      {"Emacs gone", {"D Pw-Gone", "<close>"}, 1, "", "General error"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    emacs->script("GETPIN", r.emacs_reply);
    const askpass_outcome outcome = ask("Passphrase:");
    EXPECT_EQ(outcome.status, r.status);
    EXPECT_EQ(outcome.out, r.out);
    if (r.err_part.empty()) {
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_NE(outcome.err.find(r.err_part), std::string::npos) << outcome.err;
    }
  }
}

TEST_F(AskpassSession, ConfirmationAndMessageEndings) {
  struct row {
    const char* kind;
    lines emacs_reply;
    int status;
    std::string err_part;  // "" means stderr stays empty
  };
  const row rows[] = {
      {"confirm", {"OK"}, 0, ""},
      {"confirm", {"ERR 83886194 Not confirmed"}, 1, ""},
      {"confirm", {"ERR 83886179 Operation cancelled"}, 1, ""},
      {"confirm", {"ERR 83886337 General error"}, 1, "General error"},
      {"confirm", {"<close>"}, 1, "General error"},
      {"none", {"OK"}, 0, ""},
      {"none", {"ERR 83886179 Operation cancelled"}, 1, ""},
      {"none", {"ERR 83886337 General error"}, 1, "General error"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.kind) + " answered " + r.emacs_reply.front());
    emacs->script(std::string(r.kind) == "none" ? "MESSAGE" : "CONFIRM", r.emacs_reply);
    const askpass_outcome outcome = ask("Allow use of key /k?", r.kind);
    EXPECT_EQ(outcome.status, r.status);
    EXPECT_EQ(outcome.out, "");
    if (r.err_part.empty()) {
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_NE(outcome.err.find(r.err_part), std::string::npos) << outcome.err;
    }
  }
}

// No Emacs: the reason is told, nothing reaches the client, status 1.
TEST_F(AskpassSession, NoEmacsIsAFailureWithItsReason) {
  emacs.reset();
  const askpass_outcome outcome = ask("Passphrase:");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "stat: No such file or directory\n" +
                socket_advice(tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate", false,
                              asking_program()));
}

// Standard input is not the protocol: the askpass name never greets, and
// Lunket requests on stdin are not read.
TEST_F(AskpassSession, NoProtocolOnStandardInputAndOutput) {
  emacs->script("GETPIN", data_reply("Pw-Only-Line"));
  const askpass_outcome outcome =
      run({askpass_path(), "Passphrase:"}, environment(), "GETINFO version\nBYE\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "Pw-Only-Line\n");
}

// The link in the build tree is relative, so it follows the program.
TEST(AskpassLink, BuildTreeLinkNamesTheProgramBesideIt) {
  char target[256] = {};
  const ssize_t length = readlink(askpass_path(), target, sizeof target - 1);
  ASSERT_GT(length, 0) << askpass_path();
  EXPECT_STREQ(target, "veilgate-emacs");
  EXPECT_EQ(access(askpass_path(), X_OK), 0);
}

}  // namespace
