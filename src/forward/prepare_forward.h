// The preparing mode: readies the remote end of a forward over ssh.
//
// A user who works on another host forwards the socket there back to the
// Emacs they sit at (`ssh -R REMOTE:LOCAL`). The ssh server binds REMOTE as
// the remote user, but only in a directory that exists, and never over a
// file that is there already: an ended forward leaves its socket behind and
// blocks every later one. Run on the remote host once per ssh connection,
// before the forward is bound, this mode clears the way.
//
// Contract
//   - Chosen when the first argument is "--prepare-forward"; no other
//     argument may follow (status 1 with a message otherwise).
//   - REMOTE is the path the program itself connects to on that host (the
//     rule of emacs/emacs_connection.h, TMPDIR included).
//   - Its directory is made with mode 0700 when missing, and refused when
//     it is a symbolic link, not a directory, owned by another user, or open
//     to group or others.
//   - At REMOTE: nothing, fine; our socket that refuses connections is stale
//     and removed (said on standard error); a socket where something listens
//     is refused, naming the listening process; anything else (another
//     user's socket, a file that is not a socket) is refused.
//   - Status 0 with REMOTE and a line feed alone on standard output; status 1
//     with every reason on standard error, "<program>: ..." lines, and
//     nothing on standard output.
//
// Not done here: no forward is made (ssh does that), no question is asked,
// nothing is read from standard input.
#pragma once

inline constexpr char PREPARE_FORWARD_OPTION[] = "--prepare-forward";

// True when the command line asks for the preparing mode.
bool prepare_forward_chosen(int argc, char** argv);

// Runs the mode and returns the exit status. Needs program_name set.
int prepare_forward_main(int argc);
