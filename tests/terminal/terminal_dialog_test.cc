// The terminal dialog of the real program on a real pseudo-terminal: what it
// shows, that nothing typed is echoed, the answers the caller gets for
// passphrases (with the line editing walked as a table of key sequences),
// repeats, confirmations and messages, every way to cancel, the time-out,
// and the terminal's modes after each end.
#include <gtest/gtest.h>

#include <string>

#include "terminal_fixture.h"
#include "wire_forms.h"

namespace {

using TerminalDialog = terminal_session;

// What the caller gets for a cancelled dialog, the same for GETPIN, CONFIRM and MESSAGE. The
// comparison is exact, so the blank at the end of the status line counts.
const lines CANCELLED = {"S ERROR emacs.tty 83886179 ", "ERR 83886179 Operation cancelled"};

TEST_F(TerminalDialog, PassphraseShownAskedAndNotEchoed) {
  start_on_terminal();
  ASSERT_EQ(greeting, "OK veilgate-emacs ready");
  EXPECT_NE(program->stderr_text().find(
                "veilgate-emacs: Emacs cannot be reached; asking on the terminal\n"),
            std::string::npos);
  ASSERT_EQ(request("SETTITLE Signing key"), lines{"OK"});
  ASSERT_EQ(request("SETDESC Please enter the passphrase%0Afor key 0x1234"), lines{"OK"});
  ASSERT_EQ(request("SETPROMPT Passphrase:"), lines{"OK"});

  EXPECT_EQ(ask("GETPIN", "Tty-Secret-4711\r", "Passphrase: "), (lines{"D Tty-Secret-4711", "OK"}));
  // The answer and the screen travel on different channels, so the line feed after the entry may
  // still be on its way when the answer is read. Once it is there, the exact comparison below
  // proves both the order of the texts and that no passphrase was echoed.
  EXPECT_TRUE(tty.wait_for("Passphrase: \n"));
  EXPECT_EQ(tty.screen(),
            "\nSigning key\nPlease enter the passphrase\nfor key 0x1234\nPassphrase: \n");
  expect_modes_restored();

  // The title and description stay for the next dialog; the error text is
  // shown once.
  ASSERT_EQ(request("SETERROR Bad passphrase"), lines{"OK"});
  // The awaited text runs from the error into the prompt, so it matches only if the error stands
  // directly above it. The next call does the same with the end of the description, which an error
  // line in between would break.
  EXPECT_EQ(ask("GETPIN", "second\r", "Bad passphrase\nPassphrase: "), (lines{"D second", "OK"}));
  EXPECT_EQ(ask("GETPIN", "third\r", "0x1234\nPassphrase: "), (lines{"D third", "OK"}));
  EXPECT_EQ(tty.screen().find("Bad passphrase"), std::string::npos);
}

// Control characters, escape sequences and format characters in the
// caller's texts reach the terminal as "?", other UTF-8 as it is.
TEST_F(TerminalDialog, TextsCannotDriveTheTerminal) {
  start_on_terminal();
  ASSERT_EQ(request("SETDESC Key %1B]0;owned%07 K\xC3\xA4se %C2%9B2J\tend"), lines{"OK"});
  EXPECT_EQ(ask("GETPIN", "x\r", "PIN: "), (lines{"D x", "OK"}));
  const std::string screen = tty.screen();
  // ESC, BEL and U+009B (two bytes in UTF-8) each become one "?", while the tab is kept. What
  // followed them, such as "]0;owned", is left as ordinary text.
  EXPECT_NE(screen.find("Key ?]0;owned? K\xC3\xA4se ?2J\tend\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find('\x1b'), std::string::npos);

  // Each character that draws nothing or changes the drawing around it:
  // one "?" in the title, the description and the prompt.
  const struct {
    const char* name;
    std::string encoded;
  } formats[] = {
      {"U+202E right-to-left override", "%E2%80%AE"},
      {"U+202A embedding", "%E2%80%AA"},
      {"U+200B zero-width space", "%E2%80%8B"},
      {"U+200F right-to-left mark", "%E2%80%8F"},
      {"U+2066 isolate", "%E2%81%A6"},
      {"U+2069 pop isolate", "%E2%81%A9"},
      {"U+2060 word joiner", "%E2%81%A0"},
      {"U+061C Arabic letter mark", "%D8%9C"},
      {"U+FEFF byte order mark", "%EF%BB%BF"},
      {"U+E0041 tag", "%F3%A0%81%81"},
      {"U+FFF9 annotation anchor", "%EF%BF%B9"},
      {"U+FFFA annotation separator", "%EF%BF%BA"},
      {"U+FFFB annotation terminator", "%EF%BF%BB"},
      {"U+00AD soft hyphen", "%C2%AD"},
      {"U+034F combining grapheme joiner", "%CD%8F"},
      {"U+180E Mongolian vowel separator", "%E1%A0%8E"},
      {"U+2028 line separator", "%E2%80%A8"},
      {"U+2029 paragraph separator", "%E2%80%A9"},
      {"U+FE0F variation selector", "%EF%B8%8F"},
      {"U+E0100 variation selector", "%F3%A0%84%80"},
      {"U+3164 Hangul filler", "%E3%85%A4"},
      {"U+115F Hangul choseong filler", "%E1%85%9F"},
      {"U+2800 blank Braille pattern", "%E2%A0%80"},
      {"U+1D173 musical begin beam", "%F0%9D%85%B3"},
  };
  // One "?" stands for the whole character, not for each byte: "%E2%80%AE" is three bytes, yet the
  // title must read "ttl?end". The prompt needs no check of its own, since ask() already waits for
  // "pr?ompt: ".
  for (const auto& row : formats) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(request("SETTITLE ttl" + row.encoded + "end"), lines{"OK"});
    ASSERT_EQ(request("SETDESC abc" + row.encoded + "def"), lines{"OK"});
    ASSERT_EQ(request("SETPROMPT pr" + row.encoded + "ompt:"), lines{"OK"});
    EXPECT_EQ(ask("GETPIN", "x\r", "pr?ompt: "), (lines{"D x", "OK"}));
    const std::string drawn = tty.screen();
    EXPECT_NE(drawn.find("ttl?end\n"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("abc?def\n"), std::string::npos) << drawn;
  }
  // Texts persist between dialogs, so the last row's title and prompt are replaced before the next
  // check.
  ASSERT_EQ(request("SETTITLE"), lines{"OK"});
  ASSERT_EQ(request("SETPROMPT PIN:"), lines{"OK"});
  // Their neighbours are shown as they are.
  ASSERT_EQ(request("SETDESC a%E2%80%90b%E2%81%B0c"), lines{"OK"});
  EXPECT_EQ(ask("GETPIN", "x\r", "PIN: "), (lines{"D x", "OK"}));
  // U+2010 and U+2070 lie just past the replaced U+200F and the U+206x block, so a range drawn too
  // wide would show here. The literal is split because a hex escape takes every hex digit after
  // it: "\x90b" would be read as one escape.
  EXPECT_NE(tty.screen().find("a\xE2\x80\x90"
                              "b\xE2\x81\xB0"
                              "c\n"),
            std::string::npos);
}

// One GETPIN: the raw bytes typed in a single write and the complete answer expected for them.
struct key_row {
  const char* name;
  std::string keys;
  lines answer;
};

TEST_F(TerminalDialog, LineEditingKeys) {
  // Kept as separate strings and joined with +, because in a literal like "\x7fc" the "c" would be
  // taken into the hex escape.
  const std::string del = "\x7f", ctrl_h = "\b", ctrl_u = "\x15", ctrl_d = "\x04";
  const std::string ctrl_c = "\x03", esc = "\x1b", e_acute = "\xC3\xA9";
  // Erasing works by character: "a", C3 A9, DEL, "e" must give "ae", where erasing one byte would
  // leave a stray C3. An ESC that begins a key sequence is swallowed with it, so "[1;5C" adds
  // nothing, while an ESC with nothing after it cancels. "%" comes back as "%25" because D lines
  // are escaped, and an empty entry gives "OK" without any D line.
  const key_row rows[] = {
      {"plain", "abc\r", {"D abc", "OK"}},
      {"line feed ends the line too", "abc\n", {"D abc", "OK"}},
      {"DEL erases", "abx" + del + "c\r", {"D abc", "OK"}},
      {"Ctrl-H erases", "abx" + ctrl_h + "c\r", {"D abc", "OK"}},
      {"erase on an empty line", del + del + "ab\r", {"D ab", "OK"}},
      {"erase takes a whole UTF-8 character", "a" + e_acute + del + "e\r", {"D ae", "OK"}},
      {"UTF-8 kept", "K" + e_acute + "se\r", {"D K" + e_acute + "se", "OK"}},
      {"Ctrl-U kills the line", "junk" + ctrl_u + "pw\r", {"D pw", "OK"}},
      {"arrow keys are ignored", "a" + esc + "[Db" + esc + "[1;5Cc\r", {"D abc", "OK"}},
      {"application keys are ignored", "a" + esc + "OAb\r", {"D ab", "OK"}},
      {"Ctrl-D on a non-empty line does nothing", "a" + ctrl_d + "b\r", {"D ab", "OK"}},
      {"other control keys do nothing", "x\x01y\x1az\r", {"D xyz", "OK"}},
      {"tab, blank and percent are kept", "a\tb c%d\r", {"D a\tb c%25d", "OK"}},
      {"empty passphrase", "\r", {"OK"}},
      {"Ctrl-C cancels", "abc" + ctrl_c, CANCELLED},
      {"Escape cancels", "abc" + esc, CANCELLED},
      {"Ctrl-D on an empty line cancels", ctrl_d, CANCELLED},
      {"Ctrl-D after Ctrl-U cancels", "abc" + ctrl_u + ctrl_d, CANCELLED},
      {"Ctrl-D after erasing everything cancels", "ab" + del + del + ctrl_d, CANCELLED},
  };
  start_on_terminal();
  // All rows run in one program on one terminal, so keys or modes left over from a row would upset
  // the next.
  for (const key_row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ask("GETPIN", row.keys, "PIN: "), row.answer);
    const std::string screen = tty.screen();
    EXPECT_EQ(screen.find("abc"), std::string::npos) << "echoed: " << screen;
    EXPECT_EQ(screen.find("junk"), std::string::npos) << "echoed: " << screen;
    expect_modes_restored();
  }
}

TEST_F(TerminalDialog, RepeatAndMismatch) {
  start_on_terminal();
  ASSERT_EQ(request("SETREPEAT Repeat it:"), lines{"OK"});
  // Both entries are typed at once, before the repeat prompt is shown, so the program must keep
  // what was typed ahead for the second prompt.
  EXPECT_EQ(ask("GETPIN", "same\rsame\r", "PIN: "), (lines{"S PIN_REPEATED", "D same", "OK"}));
  EXPECT_NE(tty.screen().find("PIN: \nRepeat it: \n"), std::string::npos);

  // A mismatch shows the repeat-error text and asks both again.
  ASSERT_EQ(request("SETREPEAT Repeat it:"), lines{"OK"});
  ASSERT_EQ(request("SETREPEATERROR They differ"), lines{"OK"});
  // Written out instead of calling ask(), which would wait for the answer right after the first
  // keys; here the answer comes only after a second round of entries.
  tty.clear();
  program->send_line("GETPIN");
  ASSERT_TRUE(tty.wait_for("PIN: "));
  tty.type("first\rother\r");
  ASSERT_TRUE(tty.wait_for("They differ\nPIN: ")) << tty.screen();
  tty.type("right\rright\r");
  EXPECT_EQ(program->read_answer(), (lines{"S PIN_REPEATED", "D right", "OK"}));

  // Cancelling the second entry cancels the dialog.
  ASSERT_EQ(request("SETREPEAT"), lines{"OK"});
  // The Enter ends the first entry, so the Escape meets the repeat prompt. SETREPEAT without a
  // text shows the prompt "Repeat: ", checked below.
  EXPECT_EQ(ask("GETPIN", "one\r\x1b", "PIN: "), CANCELLED);
  EXPECT_NE(tty.screen().find("Repeat: "), std::string::npos);

  // The repeat lasts one GETPIN.
  EXPECT_EQ(ask("GETPIN", "once\r", "PIN: "), (lines{"D once", "OK"}));
  expect_modes_restored();
}

TEST_F(TerminalDialog, OverlongEntryIsRefusedAndAskedAgain) {
  start_on_terminal();
  tty.clear();
  program->send_line("GETPIN");
  ASSERT_TRUE(tty.wait_for("PIN: "));
  // 53 bytes over the limit. The entry is dropped as a whole and the same GETPIN asks again, so
  // the caller sees nothing of the refusal and gets only "short".
  tty.type(std::string(2100, 'x') + "\r");
  ASSERT_TRUE(tty.wait_for("Too long: at most 2047 bytes\nPIN: ")) << tty.screen();
  tty.type("short\r");
  EXPECT_EQ(program->read_answer(), (lines{"D short", "OK"}));
  // A full line of 2047 bytes is taken as it is.
  const std::string full(2047, 'y');
  // received_data() joins the D lines, so the check does not depend on how a long answer is
  // divided.
  EXPECT_EQ(received_data(ask("GETPIN", full + "\r", "PIN: ")), full);
}

// One dialog: the command sent, the raw keys typed and the complete answer expected.
struct confirm_row {
  const char* name;
  std::string command;
  std::string keys;
  lines answer;
};

TEST_F(TerminalDialog, ConfirmationKeys) {
  start_on_terminal();
  ASSERT_EQ(request("SETDESC Allow the key?"), lines{"OK"});
  // The underscore marks the letter that becomes the button's key and is not shown: "_Allow"
  // appears as "[a] Allow".
  ASSERT_EQ(request("SETOK _Allow"), lines{"OK"});
  ASSERT_EQ(request("SETCANCEL _Deny"), lines{"OK"});

  tty.clear();
  program->send_line("CONFIRM");
  ASSERT_TRUE(tty.wait_for("[a] Allow  [d] Deny  (Enter: Allow) ")) << tty.screen();
  tty.type("a");
  EXPECT_EQ(program->read_answer(), lines{"OK"});
  EXPECT_NE(tty.screen().find("Allow the key?\n"), std::string::npos);

  // Differs from CANCELLED, so the caller can tell a refusal from a cancelled dialog.
  const lines not_confirmed = {"S ERROR emacs.tty 83886194 ", "ERR 83886194 Not confirmed"};
  // In "zq\x1b[Aa" the keys z and q belong to no button and ESC [ A is an arrow key, which must be
  // swallowed whole or its ESC would cancel; the last "a" then confirms. In "da" a message passes
  // over the "d", which cancels a CONFIRM, and takes the "a".
  const confirm_row rows[] = {
      {"the OK key", "CONFIRM", "a", {"OK"}},
      {"the OK key in upper case", "CONFIRM", "A", {"OK"}},
      {"Enter takes OK", "CONFIRM", "\r", {"OK"}},
      {"other keys are passed over", "CONFIRM", "zq\x1b[Aa", {"OK"}},
      {"the cancel key", "CONFIRM", "d", CANCELLED},
      {"Ctrl-C", "CONFIRM", "\x03", CANCELLED},
      {"Escape", "CONFIRM", "\x1b", CANCELLED},
      {"Ctrl-D", "CONFIRM", "\x04", CANCELLED},
      {"message: Enter", "MESSAGE", "\r", {"OK"}},
      {"message: the OK key", "MESSAGE", "a", {"OK"}},
      {"message: the cancel key is no button", "MESSAGE", "da", {"OK"}},
      {"message: Escape", "MESSAGE", "\x1b", CANCELLED},
  };
  for (const confirm_row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the end of the button line is awaited, as it is the same for CONFIRM and MESSAGE.
    EXPECT_EQ(ask(row.command, row.keys, "(Enter: Allow) "), row.answer);
    expect_modes_restored();
  }
  // ask() clears the screen first, so this looks at the last row alone, which is a MESSAGE.
  EXPECT_EQ(tty.screen().find("Deny"), std::string::npos) << "a message shows one button";

  // A third button; labels without a mark take their first free letter.
  ASSERT_EQ(request("SETOK Yes"), lines{"OK"});
  ASSERT_EQ(request("SETNOTOK _No"), lines{"OK"});
  ASSERT_EQ(request("SETCANCEL Never"), lines{"OK"});
  // "Yes" takes y and the mark gives n to "_No". "Never" then finds its n in use and moves on to
  // e.
  EXPECT_EQ(ask("CONFIRM", "n", "[y] Yes  [n] No  [e] Never  (Enter: Yes) "), not_confirmed);
  EXPECT_EQ(ask("CONFIRM", "e", "[e] Never"), CANCELLED);
  EXPECT_EQ(ask("CONFIRM", "y", "[e] Never"), lines{"OK"});
}

TEST_F(TerminalDialog, TimeOutEndsTheDialog) {
  start_on_terminal();
  ASSERT_EQ(request("SETTIMEOUT 1"), lines{"OK"});
  const lines timed_out = {"S ERROR emacs.tty 83886142 ", "ERR 83886142 Timeout"};
  for (const char* command : {"GETPIN", "CONFIRM"}) {
    SCOPED_TRACE(command);
    tty.clear();
    program->send_line(command);
    // The prompts of both commands contain a blank, so one wait serves for either.
    ASSERT_TRUE(tty.wait_for(" "));
    // In CONFIRM none of these letters may choose a button, or an answer would come before the
    // time-out.
    tty.type("half");  // typed, but no Enter
    // Five seconds leave ample room for a dialog that should end after one.
    EXPECT_EQ(program->read_answer(5000), timed_out);
    expect_modes_restored();
  }

  // A negative time-out waits without limit.
  ASSERT_EQ(request("SETTIMEOUT -1"), lines{"OK"});
  tty.clear();
  program->send_line("GETPIN");
  ASSERT_TRUE(tty.wait_for("PIN: "));
  // The wait is longer than the one second set before, so a time-out still in force would show up
  // as an answer; an empty list means none came.
  EXPECT_EQ(program->read_answer(2500), lines{});
  tty.type("late\r");
  EXPECT_EQ(program->read_answer(), (lines{"D late", "OK"}));
}

// The caller's OPTION ttyname names the terminal as --ttyname does.
TEST_F(TerminalDialog, TerminalNamedByTheCaller) {
  // Started without --ttyname, so the terminal's name has to come from the OPTION line.
  launch({"--fallback=terminal"});
  ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready");
  ASSERT_EQ(request("OPTION ttyname=" + tty.path()), lines{"OK"});
  EXPECT_EQ(ask("GETPIN", "via-option\r", "PIN: "), (lines{"D via-option", "OK"}));
}

}  // namespace
