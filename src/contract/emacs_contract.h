// What the program and the Emacs package (lisp/) must agree on: the values
// Emacs answers with, the limits of a line, the socket's place, the rules
// for private folders and the state directory, the protocol words, and the
// characters both sides show as marks instead of drawing them.
//
// The Lisp side keeps its own copy of each value. The test program
// tests/contract/contract_dump prints these values as one Lisp form, and
// the ERT suite lisp.contract checks every Lisp copy against it: a change
// here fails that suite until the Lisp copy follows.
//
// This header has no state; it allocates nothing and calls nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "error/error_value.h"

// The error codes Emacs answers a question with ("ERR <value> <text>", the
// value made with make_error(), the text error_text()'s).
inline constexpr error_code_t EMACS_ERR_CANCELLED = ERR_CANCELED;
inline constexpr error_code_t EMACS_ERR_NOT_CONFIRMED = ERR_NOT_CONFIRMED;
inline constexpr error_code_t EMACS_ERR_NO_FRAME = ERR_NO_FRAME;
inline constexpr error_code_t EMACS_ERR_GENERAL = ERR_GENERAL;
inline constexpr error_code_t EMACS_ERR_UNKNOWN_COMMAND = ERR_UNKNOWN_COMMAND;
inline constexpr error_code_t EMACS_ERR_LINE_TOO_LONG = ERR_LINE_TOO_LONG;

// The longest request line Emacs takes, line feed not counted: room for a
// description of tens of kilobytes once escaped.
inline constexpr std::size_t EMACS_LINE_MAX = 65536;
// The most percent-escaped bytes of a passphrase answer.
inline constexpr std::size_t EMACS_ANSWER_ESCAPED_MAX = 1001;
// The longest data line of an answer, "D " and line feed included.
inline constexpr std::size_t EMACS_DATA_LINE_MAX = 1000;

// The socket: "<TMPDIR>/<EMACS_SOCKET_FOLDER_PREFIX><real uid>/<name>", with
// EMACS_SOCKET_TMPDIR_DEFAULT only when TMPDIR is not set at all; the path
// must fit the EMACS_SOCKET_PATH_MAX characters of a local socket address.
inline constexpr const char* EMACS_SOCKET_TMPDIR_DEFAULT = "/tmp";
inline constexpr const char* EMACS_SOCKET_FOLDER_PREFIX = "emacs";
inline constexpr const char* EMACS_SOCKET_NAME = "veilgate";
inline constexpr std::size_t EMACS_SOCKET_PATH_MAX = 107;

// A private folder (the socket's, the state directory) is owned by the user
// and has none of these mode bits: group and others may neither read,
// write nor enter it.
inline constexpr unsigned PRIVATE_FOLDER_FORBIDDEN_BITS = 077;

// The state directory: "$XDG_STATE_HOME/<name>" when XDG_STATE_HOME is an
// absolute path, else "$HOME/<STATE_HOME_FALLBACK>/<name>". Only a path that
// starts with "/" is absolute: "~/state" is not (a shell would have
// expanded it; nothing here does).
inline constexpr const char* STATE_HOME_VARIABLE = "XDG_STATE_HOME";
inline constexpr const char* STATE_HOME_FALLBACK = ".local/state";
inline constexpr const char* STATE_DIR_NAME = "veilgate-emacs";
inline constexpr const char* FAILURE_RECORD_NAME = "failures";

constexpr bool state_home_counts(const char* path) {
  return path != nullptr && path[0] == '/';
}

// The words of the line exchange. Texts: "<word> <escaped text>"; questions:
// the word alone; "CANCEL <reason>" withdraws the open question; Emacs says
// "S SHOWN" once the question is on the screen.
inline constexpr const char* EMACS_SET_TITLE = "SETTITLE";
inline constexpr const char* EMACS_SET_DESCRIPTION = "SETDESC";
inline constexpr const char* EMACS_SET_ERROR = "SETERROR";
inline constexpr const char* EMACS_SET_PROMPT = "SETPROMPT";
inline constexpr const char* EMACS_SET_REPEAT = "SETREPEAT";
inline constexpr const char* EMACS_SET_REPEAT_ERROR = "SETREPEATERROR";
inline constexpr const char* EMACS_SET_OK = "SETOK";
inline constexpr const char* EMACS_SET_CANCEL = "SETCANCEL";
inline constexpr const char* EMACS_SET_NOT_OK = "SETNOTOK";
// The meter of a new passphrase and its generate action: their labels
// and tooltips, sent only when the caller set them.
inline constexpr const char* EMACS_SET_QUALITY_BAR = "SETQUALITYBAR";
inline constexpr const char* EMACS_SET_QUALITY_BAR_TT = "SETQUALITYBAR_TT";
inline constexpr const char* EMACS_SET_GENPIN = "SETGENPIN";
inline constexpr const char* EMACS_SET_GENPIN_TT = "SETGENPIN_TT";
inline constexpr const char* EMACS_TEXT_COMMANDS[] = {
    EMACS_SET_TITLE,       EMACS_SET_DESCRIPTION,    EMACS_SET_ERROR,
    EMACS_SET_PROMPT,      EMACS_SET_REPEAT,         EMACS_SET_REPEAT_ERROR,
    EMACS_SET_OK,          EMACS_SET_CANCEL,         EMACS_SET_NOT_OK,
    EMACS_SET_QUALITY_BAR, EMACS_SET_QUALITY_BAR_TT, EMACS_SET_GENPIN,
    EMACS_SET_GENPIN_TT,
};
inline constexpr const char* EMACS_GETPIN = "GETPIN";
inline constexpr const char* EMACS_CONFIRM = "CONFIRM";
inline constexpr const char* EMACS_MESSAGE = "MESSAGE";
inline constexpr const char* EMACS_CANCEL = "CANCEL";
inline constexpr const char* EMACS_CANCEL_TIMEOUT = "timeout";
inline constexpr const char* EMACS_CANCEL_GONE = "gone";
inline constexpr const char* EMACS_CANCEL_ENDED = "ended";
inline constexpr const char* EMACS_STATUS_SHOWN = "SHOWN";
// While a passphrase question is open, Emacs asks the program for a value
// only the caller has: "INQUIRE QUALITY <escaped entry so far>" (the
// caller's strength estimate) or "INQUIRE GENPIN" (a passphrase the caller
// generates). The program answers "D <escaped data>" lines and "END", or
// "CAN" when the caller cancelled, or "ERR <value> <text>"; it answers
// within EMACS_INQUIRY_MS, or sooner when the question's time runs out.
inline constexpr const char* EMACS_INQUIRE = "INQUIRE";
inline constexpr const char* EMACS_INQUIRE_QUALITY = "QUALITY";
inline constexpr const char* EMACS_INQUIRE_GENPIN = "GENPIN";
inline constexpr const char* EMACS_INQUIRY_END = "END";
inline constexpr const char* EMACS_INQUIRY_CANCELLED = "CAN";
inline constexpr long EMACS_INQUIRY_MS = 2000;
// The meter of a new passphrase, in Emacs and on the terminal: a bar of
// EMACS_METER_CELLS cells, its value asked EMACS_METER_DELAY_MS after a
// change of the entry at the soonest, so at most a few times a second.
inline constexpr int EMACS_METER_CELLS = 20;
inline constexpr long EMACS_METER_DELAY_MS = 250;

// A text cut to fit ends in a mark that says so. Where the text is drawn,
// that mark is CUT_ELLIPSIS, or CUT_ELLIPSIS_PLAIN where the ellipsis cannot
// be drawn; the terminal dialog cannot tell what its terminal draws, so its
// mark is the plain one (TERMINAL_CUT_MARKER), in a row of its own or
// behind the kept text, or one of its shorter forms where the window is
// narrower than it (TERMINAL_CUT_MARKERS, longest first). A text
// the program cuts before it goes to Emacs ends in EMACS_CUT_MARKER: the
// ellipsis and a word, so that the cut still shows when Emacs has room for
// the whole text.
inline constexpr const char* CUT_ELLIPSIS = "\xE2\x80\xA6";  // U+2026
inline constexpr const char* CUT_ELLIPSIS_PLAIN = "...";
inline constexpr const char* EMACS_CUT_MARKER = "\xE2\x80\xA6[cut]";
inline constexpr const char* TERMINAL_CUT_MARKER = "[... cut to fit the terminal]";
static_assert(std::string_view(EMACS_CUT_MARKER).starts_with(CUT_ELLIPSIS));
static_assert(std::string_view(TERMINAL_CUT_MARKER).substr(1).starts_with(CUT_ELLIPSIS_PLAIN));
inline constexpr const char* TERMINAL_CUT_MARKERS[] = {TERMINAL_CUT_MARKER, "[cut]", "[.]", "."};

// How a failure record's reason begins when the socket could not be used;
// veilgate-check tells those apart by it.
inline constexpr const char* REASON_SOCKET_UNUSABLE = "cannot use the Emacs socket";

// Characters drawn as nothing, or that change how the text around them is
// drawn: a text showing them as they are could hide part of itself, fake
// a blank line or read reversed. The terminal shows each as "?", Emacs as
// "<U+XXXX>". A class is a row; a row holds inclusive code-point ranges.
// Tab and line feed are not here: each front-end lays them out itself.
struct code_point_range {
  char32_t first;
  char32_t last;
};

inline constexpr std::size_t MARKED_RANGES_MAX = 10;

struct marked_class {
  const char* name;
  code_point_range ranges[MARKED_RANGES_MAX];
  std::size_t count;
};

inline constexpr marked_class MARKED_CLASSES[] = {
    // The soft hyphen, the combining grapheme joiner, the Mongolian vowel
    // separator, zero-width space, non-joiner and joiner, the word joiner
    // and invisible operators, the deprecated shaping controls, the byte
    // order mark, the interlinear annotation marks, the shorthand format
    // controls and the musical beam and slur controls.
    {"format",
     {{0x00AD, 0x00AD},
      {0x034F, 0x034F},
      {0x180E, 0x180E},
      {0x200B, 0x200D},
      {0x2060, 0x2064},
      {0x206A, 0x206F},
      {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},
      {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}},
     10},
    // The C0 controls but tab and line feed, delete, the C1 controls, and
    // the line and paragraph separators.
    {"control", {{0x0000, 0x0008}, {0x000B, 0x001F}, {0x007F, 0x009F}, {0x2028, 0x2029}}, 4},
    // The Arabic letter mark, left-to-right and right-to-left marks,
    // embeddings, overrides and isolates.
    {"bidirectional", {{0x061C, 0x061C}, {0x200E, 0x200F}, {0x202A, 0x202E}, {0x2065, 0x2069}}, 4},
    // The tag characters.
    {"tag", {{0xE0000, 0xE007F}}, 1},
    // The Mongolian free variation selectors and the variation selectors.
    {"variation-selector",
     {{0x180B, 0x180D}, {0x180F, 0x180F}, {0xFE00, 0xFE0F}, {0xE0100, 0xE01EF}},
     4},
    // Letters and signs drawn as blank space: the Hangul fillers, the Khmer
    // inherent vowels, the blank Braille pattern.
    {"invisible-filler",
     {{0x115F, 0x1160}, {0x17B4, 0x17B5}, {0x2800, 0x2800}, {0x3164, 0x3164}, {0xFFA0, 0xFFA0}},
     5},
};

constexpr bool marked_character(char32_t code) {
  for (const marked_class& row : MARKED_CLASSES) {
    for (std::size_t i = 0; i < row.count; ++i) {
      if (code >= row.ranges[i].first && code <= row.ranges[i].last) return true;
    }
  }
  return false;
}
