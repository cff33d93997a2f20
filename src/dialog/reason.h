// Reasons: the one-line messages that say why a dialog, or the start-up,
// could not go on. A detached agent throws the helper's standard error
// away, but it logs the comment lines the helper sends; so every reason
// goes both ways.
//
// Contract
//   - reason_tell() formats one line as printf() does and writes it, exactly
//     as formatted, to stderr. The same text, with the program's name in
//     front ("veilgate-emacs: <text>", a "<name>: " already at its start
//     is not doubled, control characters become blanks), goes to the sink
//     when one is set, and is kept until then otherwise (the last
//     REASON_WAITING_MAX lines; older ones are dropped).
//   - reason_set_sink() hands the kept lines to the new sink in order, then
//     every later one at once. The server sets a sink that sends a Lunket
//     comment line; NULL keeps lines again.
//   - reason_send_waiting() writes the kept lines as "# <text>" lines to a
//     descriptor and forgets them: for the exit before any caller is served.
//   - reason_last() is the text of the last line told since reason_forget()
//     (without the program's name; "" when none); reason_note_socket() and reason_socket() keep the
//     Emacs socket path the last connection tried ("" when none yet; reason_forget() leaves it).
//     The failure record reads them.
//
// Never tell a secret or a description text: every reason reaches the
// caller's log and the failure record. Static storage only; nothing is
// allocated. Single-threaded.
#pragma once

#include <cstddef>

inline constexpr std::size_t REASON_TEXT_MAX = 500;
inline constexpr int REASON_WAITING_MAX = 8;

using reason_sink = void (*)(const char* text);

void reason_tell(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "<what>: <the system's text for errno>", as perror() prints it.
void reason_tell_errno(const char* what);

void reason_set_sink(reason_sink sink);
void reason_send_waiting(int fd);

const char* reason_last();
void reason_forget();

void reason_note_socket(const char* path);
const char* reason_socket();
