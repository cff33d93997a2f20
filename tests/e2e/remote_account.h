// The account the remote side of a test runs as. When the tests run as
// root, that is a second local user of our own, "veilgate-rtest": made
// once with useradd when it is missing and then kept for every later test
// and run (making and removing an account per test would race between
// test programs run side by side). Its password is "*": nobody logs in
// with one, and sshd, which takes "!" for a locked account, lets the key
// in. Each test gets a folder of its own in that account's home, owned by
// the account and private, which holds the authorized keys, the remote
// TMPDIR and the programs the account runs; the folder is removed when
// the test ends.
//
// Not as root, the remote side is the test's own user, as before, in a
// folder inside the test's own temporary folder.
#pragma once

#include <sys/types.h>

#include <string>

class remote_account {
 public:
  // `own_folder` is the test's temporary folder, used when not root.
  explicit remote_account(const std::string& own_folder);
  ~remote_account();
  remote_account(const remote_account&) = delete;
  remote_account& operator=(const remote_account&) = delete;

  // "" once the account and its folder are ready, or why they are not.
  const std::string& failure() const { return failure_; }

  // True when the remote side is another user than the test's.
  bool is_other_user() const { return other_user_; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }

  // A private folder of the account's for this test.
  const std::string& folder() const { return folder_; }

  // Makes `path` (in folder()) a private folder of the account's.
  bool make_private_folder(const std::string& path) const;

  // Writes `text` into `path` (in folder()), as a private file of the
  // account's.
  bool write_private_file(const std::string& path, const std::string& text) const;

  // `program` by a path the account can run: the path itself when the
  // account can reach it, else a copy in folder(). `copied` tells which.
  std::string runnable_path(const std::string& program, bool* copied) const;

 private:
  bool own(const std::string& path, mode_t mode) const;

  std::string failure_;
  bool other_user_ = false;
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string folder_;
};
