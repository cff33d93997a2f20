// The connection to Emacs as one record: the socket, the process that
// accepted it, the text waiting to be sent and the bytes received and not
// yet read. The dialog route holds the program's one instance and decides
// when it connects; the Emacs front-end's functions take it as their first
// argument and keep no connection state of their own.
//
// The receive buffer holds a passphrase answer on its way through, so it
// lives in the secure pool: EMACS_RECEIVE_BUFFER_SIZE bytes taken on the
// first read (NULL before it), overwritten whenever the connection ends,
// and kept for the next connection of the same record.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "contract/emacs_contract.h"

inline constexpr int EMACS_SEND_BUFFER_SIZE = 4096;
// The receive buffer holds one whole line of up to EMACS_RECEIVE_SIZE - 1
// bytes and its line feed; a longer line is dropped. Every line the package
// sends is shorter: its longest is a data line of EMACS_DATA_LINE_MAX bytes,
// line feed included, and its other replies are short fixed lines. The two
// bytes of room above that are the size this buffer always had, kept so
// that what counts as an over-long line does not move.
inline constexpr std::size_t EMACS_RECEIVE_SIZE = 1002;
static_assert(EMACS_RECEIVE_SIZE >= EMACS_DATA_LINE_MAX, "a data line of Emacs must fit");
inline constexpr std::size_t EMACS_RECEIVE_BUFFER_SIZE = EMACS_RECEIVE_SIZE + 1;  // and a NUL

struct emacs_link {
  int emacs_socket = -1;  // negative when there is no connection
  pid_t peer_pid = 0;     // who accepted the last connection made; 0 before any
  char send_buffer[EMACS_SEND_BUFFER_SIZE] = {};
  int send_fill = 0;
  char* receive_buffer = nullptr;
  std::size_t receive_fill = 0;
};
