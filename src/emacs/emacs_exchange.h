// The line exchange with Emacs: commands out, replies in.
//
// Toward Emacs the program is the client. It sends one command line at a
// time and reads the whole reply before it sends the next one. A reply is
// any number of lines, each ended by a line feed, closed by "OK" or by "ERR":
//
//     D <data>         data, appended to the caller's result buffer as is
//     OK  |  OK <text> success
//     ERR <n> [text]   failure with error value n (1 .. 4294967295)
//     # <anything>     comment, ignored
//
// Anything else is reported as "invalid response: ..." and skipped.
//
// Contract
//   - emacs_send_text() queues text in `send_buffer` and sends whenever a
//     line is complete or the buffer is full. A send leaves whole: EINTR is
//     retried and a short send completed. Returns 1, or 0 after printing
//     "failed to send %d bytes to socket: %s"; the waiting bytes are dropped.
//   - emacs_read_reply() returns 0 for "OK", the number of an "ERR" line, or
//     0x0500003E (no bytes within `timeout_seconds`) or 0x05000101 (failed
//     wait or receive, data too long for `result`, an "ERR" number that is 0
//     or out of range, end of stream before the reply ended). Each wait for
//     more bytes is bounded by `timeout_seconds`; a negative value waits
//     without limit and 0 polls. The stack buffer that held the reply is
//     wiped before it returns, since a passphrase answer passes through it.
//   - A reply that was given up halfway leaves its rest, or a late answer,
//     on the connection. emacs_read_reply_checked() says so through
//     `in_step`, and the front-end then drops the connection rather than
//     take that rest as the answer to its next command.
//   - A failed send leaves the connection broken or with half a line in
//     Emacs's buffer; the front-end drops it, so the next dialog connects
//     afresh (for example to an Emacs that was restarted).
//   - emacs_send_command() sends "<keyword> <escaped argument>\n" on
//     `emacs_socket` and reads the reply into a 16-byte buffer it discards;
//     1 when the reply is success. Without a connection it sends nothing and
//     returns 0.
//
// None of this retries a command or reconnects; see emacs_connection.h.
#pragma once

#include <cstddef>

#include "error/error_value.h"
#include "server/request.h"

inline constexpr int EMACS_SEND_BUFFER_SIZE = 4096;
inline constexpr std::size_t EMACS_RECEIVE_SIZE = 1002;  // plus one byte for a NUL
inline constexpr std::size_t EMACS_COMMAND_RESULT_SIZE = 16;

// Text waiting to be sent, and how many bytes of it there are.
extern char send_buffer[EMACS_SEND_BUFFER_SIZE];
extern int send_fill;

int emacs_send_text(int fd, const char* text);

error_value emacs_read_reply(int fd, int timeout_seconds, char* result, std::size_t size);

// As emacs_read_reply(); `*in_step` becomes false when the reply was given
// up before its last line (time-out, failed wait or receive, oversized data,
// end of stream), so that unread bytes may still follow on `fd`.
error_value emacs_read_reply_checked(int fd, int timeout_seconds, char* result, std::size_t size,
                                     bool* in_step);

// As emacs_read_reply_checked(), for an answer that carries a passphrase:
// an invalid line is reported by its length only, never shown.
error_value emacs_read_secret_reply(int fd, int timeout_seconds, char* result, std::size_t size,
                                    bool* in_step);

int emacs_send_command(prompt_request* request, const char* keyword, const char* argument);

// Bytes of `argument` once LF, CR and "%" are written as "%0A", "%0D" and
// "%25", without the NUL.
std::size_t emacs_escaped_length(const char* argument);

// Writes the escaped form of `argument` and a NUL to `out`, which holds at
// least emacs_escaped_length(argument) + 1 bytes.
void emacs_escape(const char* argument, char* out);
