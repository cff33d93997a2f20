// The real program as a caller sees it: started over real pipes with its own
// temporary TMPDIR, in which a scripted stand-in for Emacs listens.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "stand_in_emacs.h"
#include "temp_dir.h"

using lines = std::vector<std::string>;

// The line the program adds, on stderr, when the socket at `path` cannot be
// used; `too_long` when the path does not fit a socket address. `starter`
// is who the advice names: the agent, or under the askpass name the
// program that asks (see asking_program()).
inline std::string socket_advice(const std::string& path, bool too_long = false,
                                 const std::string& starter = "the agent") {
  return "veilgate-emacs: cannot use the Emacs socket " + path +
         ": start Emacs with the veilgate package listening (M-x veilgate-mode), and give Emacs "
         "and " +
         starter + " the same TMPDIR" +
         (too_long ? ", one short enough for a socket path of at most 107 characters" : "") + "\n";
}

// The name the askpass mode's advice gives its parent when this test
// process starts it: the process's own name as the system keeps it.
inline std::string asking_program() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The line the program adds, on stderr, when nobody listens on its socket
// at `path`.
inline std::string stale_socket_advice(const std::string& path) {
  return "veilgate-emacs: the Emacs socket " + path +
         " is stale, left by an Emacs or a forward over ssh that ended: start Emacs with the "
         "veilgate package listening (M-x veilgate-mode), or before forwarding again run "
         "\"veilgate-emacs --prepare-forward\" on this host\n";
}

// Members are public so that table rows (lambdas) can drive the session.
class program_session : public ::testing::Test {
 public:
  // Starts the stand-in Emacs and the program, and reads the greeting.
  void start(const std::vector<std::string>& args = {}) {
    emacs = std::make_unique<stand_in_emacs>(tmp.path());
    launch(args);
    greeting = program->read_line().value_or("<none>");
  }

  // Starts only the program; TMPDIR is the test's own unless `env` says.
  void launch(const std::vector<std::string>& args = {}, child_process::env_changes env = {}) {
    std::vector<std::string> argv = {program_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (env.count("TMPDIR") == 0) env["TMPDIR"] = tmp.path();
    program = std::make_unique<child_process>(argv, env);
  }

  // Starts only the program, as launch() does, in a mount namespace of its
  // own where an empty tmpfs lies over /proc: no process can be looked up.
  // Only root can make one; see proc_hiding_refusal().
  void launch_without_proc(const std::vector<std::string>& args = {},
                           child_process::env_changes env = {}) {
    std::vector<std::string> argv = {
        "unshare", "-m",          "--",
        "sh",      "-c",          "mount -t tmpfs veilgate-no-proc /proc && exec \"$@\"",
        "sh",      program_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (env.count("TMPDIR") == 0) env["TMPDIR"] = tmp.path();
    program = std::make_unique<child_process>(argv, env);
  }

  // Why launch_without_proc() cannot work here, or "" when it can.
  static std::string proc_hiding_refusal() {
    static const bool possible =
        std::system(
            "unshare -m -- sh -c 'mount -t tmpfs veilgate-no-proc /proc && "
            "test ! -e /proc/self/stat' >/dev/null 2>&1") == 0;
    return possible ? ""
                    : "/proc cannot be hidden here: that needs root (or CAP_SYS_ADMIN) to mount "
                      "a tmpfs over it in a mount namespace (unshare -m)";
  }

  lines request(const std::string& line, int timeout_ms = 10000) {
    return program->request(line, timeout_ms);
  }

  temp_dir tmp;
  std::unique_ptr<stand_in_emacs> emacs;
  std::unique_ptr<child_process> program;
  std::string greeting;
};
