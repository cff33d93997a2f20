// The one connection to the user's Emacs server.
//
// The socket is "veilgate" in the per-user server directory of Emacs:
// "$TMPDIR/emacs<real uid>/veilgate", with "/tmp" only when TMPDIR is not
// set at all (an empty TMPDIR is used as it is). The path must fit the
// 107 characters of a local socket address.
//
// Contract
//   - emacs_connect() needs `emacs_socket` < 0 (an assertion ends the program
//     otherwise). It refuses, with a message on standard error, a socket file
//     that does not belong to the effective user, a peer that runs under
//     another user, and an Emacs that does not greet with "OK" within
//     60 seconds. Returns 1 with `emacs_socket` open, or 0 with it -1 (or
//     the negative result of a failed socket()).
//   - emacs_drop_if_out_of_step() runs when a dialog begins and before its
//     GETPIN or CONFIRM goes out. A stray reply to a text command is caught
//     there at the latest: text commands' results are not used, and the
//     one answer that counts is never read behind a stray line.
//   - emacs_disconnect() closes the connection once a reply has been given
//     up, so that no late answer is taken for a later command; the next
//     dialog connects afresh through emacs_connect().
#pragma once

#include <cstddef>

inline constexpr int EMACS_GREETING_TIMEOUT_SECONDS = 60;
inline constexpr std::size_t EMACS_GREETING_SIZE = 256;
inline constexpr std::size_t EMACS_SOCKET_PATH_MAX = 107;

extern int emacs_socket;

int emacs_connect();

// Between replies nothing may arrive from Emacs. Anything waiting (a second
// answer, or the end of the stream) means the connection is out of step:
// it is dropped, so that no stray line is taken for the answer to the next
// command.
void emacs_drop_if_out_of_step();

// Closes `emacs_socket` (when open), sets it to -1 and drops any text still
// waiting in the send buffer, which belonged to that connection.
void emacs_disconnect();
