// The connection to the user's Emacs server: one connection per question.
//
// The socket is "veilgate" in the per-user server directory of Emacs:
// "$TMPDIR/emacs<real uid>/veilgate", with "/tmp" only when TMPDIR is not
// set at all (an empty TMPDIR is used as it is). The path must fit the
// 107 characters of a local socket address.
//
// Contract
//   - emacs_open(link, timeout_seconds) makes a fresh connection with every
//     check: the path rule, the socket file's owner (the effective user),
//     the peer's credentials (the same user), and Emacs's greeting ("OK"),
//     which it waits for at most the greeting wait: `emacs_greeting_seconds`,
//     or `timeout_seconds` when that is shorter (negative: no limit).
//     Returns 0 with `link->emacs_socket` open; otherwise 0x0500003E when
//     the greeting did not come in time (Emacs is busy), 0x05000101 for
//     everything else, with `link->emacs_socket` -1 (or the negative result
//     of a failed socket()) after printing every reason on standard error.
//     It needs `link->emacs_socket` < 0 (an assertion ends the program
//     otherwise). The dialog route decides when to connect; the connection
//     serves the next dialog (emacs_dialog.h).
//   - `link->peer_pid` is the process that accepted the last connection
//     made (from its peer credentials), kept after the connection failed or
//     closed, so that a caller can look at a busy Emacs; 0 before any.
//   - emacs_connection_alive() says whether the open connection can still
//     carry a question: false once Emacs closed it, or sent anything
//     unasked. Emacs that stopped listening since the connection was made
//     has closed it.
//   - When the socket cannot be used (path too long, no file, nobody
//     listening, not ours), the first line is the system's or the fixed
//     message ("socket name is too long", "stat: ...", "connect: ...",
//     "socket is not owned by the same user") and a second line names the
//     program and the full path and says what to do. A greeting that does
//     not come, or is refused, gets one line with the program and the path;
//     one that does not come in time: "Emacs at PATH accepted the connection
//     but did not answer within N s: it is busy (a command that blocks Emacs
//     is running, or Emacs is stopped)".
//   - emacs_open() with emacs_reasons::quiet prints none of these reasons:
//     for a caller that has told the user already that Emacs cannot be
//     reached and looks again.
//   - A socket of ours that refuses connections is called stale (an ended
//     forward over ssh leaves one behind) and the second line names the
//     preparing mode; a connection closed without a greeting says that a
//     forward whose Emacs at the other end is not listening does that.
//   - emacs_socket_address() fills a socket address with the path by the
//     rule above and returns 0, or make_error(ERR_GENERAL) after the
//     reasons as for emacs_open().
//   - emacs_disconnect() closes the connection (when open), sets
//     `link->emacs_socket` to -1, drops any text still waiting to be sent,
//     and overwrites whatever was received and not read.
//
// This unit asks no question and reads no reply but the greeting; it
// never reconnects by itself.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "contract/emacs_contract.h"
#include "emacs/emacs_link.h"
#include "error/error_value.h"

inline constexpr std::size_t EMACS_GREETING_SIZE = 256;
// A live Emacs greets within milliseconds, and a garbage collection pauses
// it well under a second: a greeting this late means Emacs is busy.
inline constexpr int EMACS_GREETING_DEFAULT_SECONDS = 5;

// The greeting wait in seconds (negative: no limit), set by the command line.
extern int emacs_greeting_seconds;

struct sockaddr_un;

enum class emacs_reasons { told, quiet };

error_value emacs_open(emacs_link* link, int timeout_seconds,
                       emacs_reasons reasons = emacs_reasons::told);
void emacs_disconnect(emacs_link* link);
error_value emacs_socket_address(sockaddr_un* address);
bool emacs_connection_alive(const emacs_link* link);
