// Prints the contract of contract/emacs_contract.h as one Lisp form: an
// alist from each Lisp symbol that holds a copy of a value to the value
// the program uses. This table is the one place that pairs the two sides;
// lisp/test/veilgate-contract-tests.el checks each Lisp copy against it.
//
// Each entry is (SYMBOL HOW VALUE):
//   :value     the symbol's value is VALUE
//   :keys      the symbol's value is an alist whose keys are VALUE, in order
//   :standard  the option's standard value is VALUE
//   :socket    the function builds the socket path from VALUE's three parts
//              (TMPDIR when not set, the folder's prefix, the name)
//   :state-home the function takes XDG_STATE_HOME for each (PATH . COUNTS)
//              of VALUE only where COUNTS is t
//   :escape    the function gives, for each (BYTE . ESCAPED) of VALUE, the
//              bytes ESCAPED (a list of numbers)
#include <cstdio>
#include <initializer_list>

#include "contract/emacs_contract.h"
#include "contract/percent_escape.h"
#include "error/error_value.h"

namespace {

// The contract's texts are UTF-8; a character beyond ASCII is written as
// "\\uXXXX", so that the form reads the same whatever coding Emacs
// guesses for the file.
void print_string(const char* text) {
  std::putchar('"');
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p >= 0x80) {
      const int more = *p >= 0xF0 ? 3 : *p >= 0xE0 ? 2 : 1;
      unsigned code = *p & (0x3Fu >> more);
      for (int i = 0; i < more && (p[1] & 0xC0) == 0x80; ++i) code = code << 6 | (*++p & 0x3Fu);
      std::printf(code > 0xFFFF ? "\\U%08X" : "\\u%04X", code);
      continue;
    }
    if (*p == '"' || *p == '\\') std::putchar('\\');
    if (*p == '\n') {
      std::fputs("\\n", stdout);
    } else {
      std::putchar(*p);
    }
  }
  std::putchar('"');
}

void entry_begin(const char* symbol, const char* how) {
  std::printf(" (%s %s ", symbol, how);
}

void entry_end() {
  std::puts(")");
}

void number(const char* symbol, unsigned long long value) {
  entry_begin(symbol, ":value");
  std::printf("%llu", value);
  entry_end();
}

void string(const char* symbol, const char* how, const char* value) {
  entry_begin(symbol, how);
  print_string(value);
  entry_end();
}

// The line Emacs answers with for `code`: "ERR <value> <text>\n".
void reply(const char* symbol, error_code_t code) {
  char line[80];
  std::snprintf(line, sizeof line, "ERR %u %s\n", static_cast<unsigned>(make_error(code)),
                error_text(make_error(code)));
  string(symbol, ":value", line);
}

void words(const char* symbol, std::initializer_list<const char*> list) {
  entry_begin(symbol, ":keys");
  std::putchar('(');
  const char* space = "";
  for (const char* word : list) {
    std::fputs(space, stdout);
    print_string(word);
    space = " ";
  }
  std::putchar(')');
  entry_end();
}

void marked_classes() {
  entry_begin("veilgate--marked-classes", ":value");
  std::putchar('(');
  for (const marked_class& row : MARKED_CLASSES) {
    std::printf("(%s", row.name);
    for (std::size_t i = 0; i < row.count; ++i) {
      std::printf(" (%u . %u)", static_cast<unsigned>(row.ranges[i].first),
                  static_cast<unsigned>(row.ranges[i].last));
    }
    std::putchar(')');
  }
  std::putchar(')');
  entry_end();
}

void state_home() {
  entry_begin("veilgate-check-record-file", ":state-home");
  std::putchar('(');
  for (const char* path : {"/state/home", "~/state", "state", "./state", ""}) {
    std::putchar('(');
    print_string(path);
    std::fputs(state_home_counts(path) ? " . t)" : " . nil)", stdout);
  }
  std::putchar(')');
  entry_end();
}

// Every ASCII byte as the escape writes it.
void escapes() {
  entry_begin("veilgate--char-bytes", ":escape");
  std::putchar('(');
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    char out[3];
    const std::size_t width = percent_put(static_cast<unsigned char>(byte), out);
    std::printf("(%u", byte);
    for (std::size_t i = 0; i < width; ++i) {
      std::printf(" %u", static_cast<unsigned>(static_cast<unsigned char>(out[i])));
    }
    std::putchar(')');
  }
  std::putchar(')');
  entry_end();
}

}  // namespace

int main() {
  std::puts("(");
  reply("veilgate--reply-cancelled", EMACS_ERR_CANCELLED);
  reply("veilgate--reply-not-confirmed", EMACS_ERR_NOT_CONFIRMED);
  reply("veilgate--reply-no-frame", EMACS_ERR_NO_FRAME);
  reply("veilgate--reply-general-error", EMACS_ERR_GENERAL);
  reply("veilgate--reply-unknown", EMACS_ERR_UNKNOWN_COMMAND);
  reply("veilgate--reply-too-long", EMACS_ERR_LINE_TOO_LONG);
  number("veilgate--max-line", EMACS_LINE_MAX);
  number("veilgate--max-data", EMACS_ANSWER_ESCAPED_MAX);
  number("veilgate--max-data-line", EMACS_DATA_LINE_MAX);
  number("veilgate-remote--max-path", EMACS_SOCKET_PATH_MAX);
  number("veilgate--private-folder-forbidden-bits", PRIVATE_FOLDER_FORBIDDEN_BITS);
  string("veilgate-socket-name", ":standard", EMACS_SOCKET_NAME);
  entry_begin("veilgate-socket-file", ":socket");
  std::putchar('(');
  print_string(EMACS_SOCKET_TMPDIR_DEFAULT);
  std::putchar(' ');
  print_string(EMACS_SOCKET_FOLDER_PREFIX);
  std::putchar(' ');
  print_string(EMACS_SOCKET_NAME);
  std::putchar(')');
  entry_end();
  words("veilgate--text-commands",
        {EMACS_SET_TITLE, EMACS_SET_DESCRIPTION, EMACS_SET_ERROR, EMACS_SET_PROMPT,
         EMACS_SET_REPEAT, EMACS_SET_REPEAT_ERROR, EMACS_SET_OK, EMACS_SET_CANCEL, EMACS_SET_NOT_OK,
         EMACS_SET_QUALITY_BAR, EMACS_SET_QUALITY_BAR_TT, EMACS_SET_GENPIN, EMACS_SET_GENPIN_TT});
  words("veilgate--dialog-commands", {EMACS_GETPIN, EMACS_CONFIRM, EMACS_MESSAGE});
  number("veilgate--inquiry-wait-ms", EMACS_INQUIRY_MS);
  number("veilgate--meter-cells", EMACS_METER_CELLS);
  entry_begin("veilgate--meter-delay", ":value");
  std::printf("%g", static_cast<double>(EMACS_METER_DELAY_MS) / 1000.0);
  entry_end();
  words("veilgate--inquiry-words", {EMACS_INQUIRE, EMACS_INQUIRE_QUALITY, EMACS_INQUIRE_GENPIN,
                                    EMACS_INQUIRY_END, EMACS_INQUIRY_CANCELLED});
  words("veilgate--cancel-reasons", {EMACS_CANCEL_TIMEOUT, EMACS_CANCEL_GONE, EMACS_CANCEL_ENDED});
  char shown[32];
  std::snprintf(shown, sizeof shown, "S %s\n", EMACS_STATUS_SHOWN);
  string("veilgate--status-shown", ":value", shown);
  string("veilgate--cut-ellipsis", ":value", CUT_ELLIPSIS);
  string("veilgate--cut-ellipsis-plain", ":value", CUT_ELLIPSIS_PLAIN);
  string("veilgate-check--state-home-variable", ":value", STATE_HOME_VARIABLE);
  string("veilgate-check--state-home-fallback", ":value", STATE_HOME_FALLBACK);
  char record[64];
  std::snprintf(record, sizeof record, "%s/%s", STATE_DIR_NAME, FAILURE_RECORD_NAME);
  string("veilgate-check--record-name", ":value", record);
  state_home();
  string("veilgate-check--socket-reason-prefix", ":value", REASON_SOCKET_UNUSABLE);
  marked_classes();
  escapes();
  std::puts(")");
  return std::ferror(stdout) != 0 ? 1 : 0;
}
