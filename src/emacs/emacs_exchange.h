// The line exchange with Emacs: commands out, replies in.
//
// Toward Emacs the program is the client. It may send several command lines
// at once; Emacs answers each of them, in order, with a reply of any number
// of lines, each ended by a line feed, closed by "OK" or by "ERR":
//
//     D <data>         data, appended to the caller's result buffer as is
//     S <word> [text]  status: "S SHOWN" says the question is on the screen
//                      now; any other word is ignored
//     OK  |  OK <text> success
//     ERR <n> [text]   failure with error value n
//     # <anything>     comment, ignored
//     INQUIRE <word> [argument]  Emacs asks for a value of the caller's
//                      while the answer is awaited: handed to the wait's
//                      `on_inquiry`, which answers it on the link (without
//                      one the line is dropped; see emacs/emacs_inquiry.h)
//
// Anything else is reported as "invalid response: ..." and skipped.
//
// Every send and every read of a dialog is bounded by one `emacs_wait`:
// its deadline, and the caller's input, whose end also ends a wait. A
// function given NULL for it waits without limit.
//
// Contract
//   - emacs_queue_text() puts text into the link's `send_buffer` and sends only when
//     the buffer is full; emacs_flush() sends what is waiting;
//     emacs_send_text() queues and then flushes when the text ends a line.
//     Sends never block: they wait in poll() for room, within the wait's
//     deadline. They return 0, or after printing "failed to send %d bytes
//     to socket: %s" 0x0500010F (for a time-out: "... within the
//     time-out" and 0x0500003E; nothing and 0x05000101 when the caller went
//     away, which `end` of the wait also says); the waiting bytes are then
//     dropped.
//   - emacs_queue_command() queues "<keyword> <escaped argument>\n" for
//     the link without sending it, so that a dialog's texts leave in
//     one write. A line longer than EMACS_LINE_MAX is cut: as much of the
//     argument as fits, on a character boundary, then EMACS_CUT_MARKER.
//   - emacs_read_reply() reads one reply. Bytes that arrive behind the line
//     that ends it stay in the link's `receive_buffer` for the next reply on the same
//     connection, so replies to lines sent together are read in order. Its
//     result says how the reply ended: `answered` with 0 ("OK") or Emacs's
//     value ("ERR"); otherwise 0x0500003E when the deadline passed
//     (`timed_out`), or 0x05000101 when the stream ended first (`closed`),
//     or the wait or a receive failed, the caller went away, or the data
//     did not fit `result` (`failed`), or 0x05008056 (`failed`) when the
//     pool has no receive buffer. After any end but `answered` the rest of
//     the reply may still be in transit: the connection is of no further use.
//   - An "ERR" value whose code part (low 16 bits) is 0, such as 0,
//     65536 or 83886080, or one out of range, is read as 0x05000101: an
//     "ERR" is never success.
//   - With an int time-out instead of a wait: `timeout_seconds` from the
//     call bounds the whole reply, however the bytes trickle in; a negative
//     value waits without limit and 0 takes only what is there already.
//   - emacs_send_cancel() tells Emacs that the open question is withdrawn,
//     in one try that never waits; nothing is sent when a line was left
//     half sent (closing the connection then says it).
//   - emacs_drop_received() overwrites and empties the link's `receive_buffer`; the
//     connection's end calls it (emacs_disconnect()), since a passphrase
//     answer passes through the buffer.
//
// None of this retries a command, reconnects or closes the connection; see
// emacs_connection.h and emacs_dialog.h.
#pragma once

#include <cstddef>

#include "contract/emacs_contract.h"
#include "emacs/emacs_link.h"
#include "error/error_value.h"
#include "sys/deadline.h"
#include "sys/syscalls.h"

inline constexpr std::size_t EMACS_COMMAND_RESULT_SIZE = 16;

// Why a wait of the exchange gave up, when it was not the peer's doing.
enum class emacs_wait_end { none, timed_out, caller_gone };

// The bounds of one dialog's exchange, handed to each of its sends and
// reads.
struct emacs_wait {
  sys_deadline until;    // every send and read gives up then
  sys_end_watch caller;  // the caller's input: its end ends any wait
  // While the answer is awaited: "S SHOWN" sets `until` to `answer_seconds`
  // from then (negative: no limit), once.
  bool clock_on_shown = false;
  int answer_seconds = -1;
  bool shown = false;  // "S SHOWN" came
  emacs_wait_end end = emacs_wait_end::none;
  bool mid_line = false;  // the bytes that left end inside a line
  // Answers an "INQUIRE" line of Emacs (NULL: such a line is dropped). The
  // line may carry a partial passphrase: the function overwrites it.
  void (*on_inquiry)(emacs_link* link, char* line, emacs_wait* wait) = nullptr;
  bool quality_asked = false;  // the question carries a meter
  bool genpin_asked = false;   // the question carries a generate action

  // `seconds` from now (negative: no limit), nothing watched.
  static emacs_wait within(int seconds) {
    emacs_wait wait;
    wait.until = sys_deadline::after_seconds(seconds);
    return wait;
  }
};

error_value emacs_queue_text(emacs_link* link, const char* text, emacs_wait* wait = nullptr);
error_value emacs_flush(emacs_link* link, emacs_wait* wait = nullptr);
error_value emacs_send_text(emacs_link* link, const char* text, emacs_wait* wait = nullptr);

// Sends "CANCEL <reason>\n" ("timeout", "gone" or "ended") at once, or
// not at all; what waits in the send buffer is dropped first.
void emacs_send_cancel(emacs_link* link, const emacs_wait& wait, const char* reason);

enum class emacs_reply_end { answered, timed_out, closed, failed };

struct emacs_reply {
  error_value value;
  emacs_reply_end end;
};

emacs_reply emacs_read_reply(emacs_link* link, int timeout_seconds, char* result, std::size_t size);
emacs_reply emacs_read_reply(emacs_link* link, emacs_wait* wait, char* result, std::size_t size);

// As emacs_read_reply(), for an answer that carries a passphrase: an invalid
// line is reported by its length only, never shown.
emacs_reply emacs_read_secret_reply(emacs_link* link, int timeout_seconds, char* result,
                                    std::size_t size);
emacs_reply emacs_read_secret_reply(emacs_link* link, emacs_wait* wait, char* result,
                                    std::size_t size);

void emacs_drop_received(emacs_link* link);

enum class emacs_queued { whole, cut, left_out, failed };

// Queues one command line: `whole`, `cut` (queued with the marker),
// `left_out` when the argument could not be escaped for lack of memory
// (nothing is queued), `failed` when a full buffer could not be sent.
emacs_queued emacs_queue_command(emacs_link* link, const char* keyword, const char* argument,
                                 emacs_wait* wait = nullptr);

// Bytes of `argument` once LF, CR and "%" are written as "%0A", "%0D" and
// "%25", without the NUL.
std::size_t emacs_escaped_length(const char* argument);

// Writes the escaped form of `argument` and a NUL to `out`, which holds at
// least emacs_escaped_length(argument) + 1 bytes.
void emacs_escape(const char* argument, char* out);
