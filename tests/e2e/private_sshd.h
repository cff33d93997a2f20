// A private sshd on 127.0.0.1, for tests that need a remote host on one
// machine: its own configuration, host key, port, log and authorized key,
// running as the user the tests run as (root included: it lets root in with
// a key, and, run by root, any local account whose key file it is given).
//
// start() writes everything into the folder given, starts sshd in the
// foreground and waits until it accepts connections; it returns "" then, or
// why it did not. The destructor stops sshd. Nothing is read from or written
// to the user's own ssh files.
#pragma once

#include <memory>
#include <string>

#include "child_process.h"

class private_sshd {
 public:
  // `sshd` is the server program, `dir` an existing folder for its files.
  private_sshd(std::string sshd, std::string dir);

  // Lets in the holder of the key whose public half is `authorized_key`
  // (the text of a .pub file).
  std::string start(const std::string& authorized_key);

  // The same with the authorized keys in `keys_file`, which sshd reads as
  // the account logging in: it must be that account's to read.
  std::string start_with_keys_file(const std::string& keys_file);

  int port() const { return port_; }

  // The line of a known-hosts file that names this server's host key.
  std::string known_hosts_line() const;

  // What sshd logged so far.
  std::string log() const;

 private:
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  std::string sshd_;
  std::string dir_;
  int port_ = 0;
  std::unique_ptr<child_process> server_;
};
