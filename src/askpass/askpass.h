// The askpass mode: the program as the small helper that ssh and ssh-add
// (SSH_ASKPASS), git (GIT_ASKPASS) and sudo -A (SUDO_ASKPASS) start with a
// question as their one argument, reading the answer from its standard
// output.
//
// Contract
//   - The mode is chosen by the name the program was started under: the
//     last part of argv[0] is "veilgate-emacs-askpass" (a symbolic link
//     beside the program).
//   - askpass_main() runs the whole mode and returns the exit status. It
//     expects what `main` does first for it: the libraries and the pool
//     prepared, and the defaults and the configuration read through the
//     command-line step with the program's name alone (askpass programs get
//     no options). It connects to Emacs through the route (status 1 with
//     the reason when that fails, unless the fallback is the terminal: then
//     the route connects for the question, and asks on the controlling
//     terminal when Emacs cannot), asks one question and ends. A reason the
//     terminal front-end has printed already is not printed again.
//   - Exit status 0: the answer was written (a passphrase) or the user said
//     yes / dismissed the message. 1: cancelled, refused or failed; nothing
//     is written to standard output then.
//
// Not done here: no Lunket exchange (standard input is not read, standard
// output carries the answer alone), no options, and no retries.
#pragma once

inline constexpr char ASKPASS_PROGRAM_NAME[] = "veilgate-emacs-askpass";

// True when `argv0` (may be NULL) names the askpass program.
bool askpass_name_chosen(const char* argv0);

int askpass_main(int argc, char** argv);
