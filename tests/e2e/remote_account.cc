/*
 * Picks the user and the private folder for the remote side of a test, by whether the effective
 * user is root. The constructor fills in name, ids and folder, or leaves a reason in failure_,
 * which callers check before anything else. The other methods hand files to that user by those
 * ids, and the destructor removes the folder only in the root case.
 */
#include "remote_account.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "emacs_harness.h"

namespace {

constexpr char ACCOUNT[] = "veilgate-rtest";

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

remote_account::remote_account(const std::string& own_folder) {
  other_user_ = geteuid() == 0;
  if (!other_user_) {
    const passwd* user = getpwuid(geteuid());
    if (user == nullptr) {
      failure_ = "the test's own user has no name";
      return;
    }
    name_ = user->pw_name;
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    folder_ = own_folder + "/remote-side";
    if (mkdir(folder_.c_str(), 0700) != 0) failure_ = "cannot make " + folder_;
    return;
  }
  if (getpwnam(ACCOUNT) == nullptr) {
    run_shell(std::string("useradd --system --create-home --shell /bin/sh --password '*' ") +
              ACCOUNT + " 2>&1");
  }
  // This second lookup decides, not useradd's exit status: an account that a parallel run made
  // first serves as well.
  const passwd* user = getpwnam(ACCOUNT);
  if (user == nullptr) {
    failure_ = std::string("useradd did not make the account ") + ACCOUNT;
    return;
  }
  name_ = user->pw_name;
  uid_ = user->pw_uid;
  gid_ = user->pw_gid;
  const std::string home = user->pw_dir;
  // The folder is named after the test's own one, which is unique.
  folder_ = home + "/" + base_name(own_folder);
  if (mkdir(folder_.c_str(), 0700) != 0 || !own(folder_, 0700)) {
    failure_ = "cannot make " + folder_ + " as a private folder of " + name_;
    // An empty folder_ keeps the destructor's rm -rf off a folder that was already there when
    // mkdir failed.
    folder_.clear();
  }
}

remote_account::~remote_account() {
  if (other_user_ && !folder_.empty()) run_shell("rm -rf " + shell_quoted(folder_));
}

bool remote_account::own(const std::string& path, mode_t mode) const {
  // Not as root, the ids are the caller's own, so chown changes nothing. chmod sets the exact
  // mode, whatever the umask took away.
  return chown(path.c_str(), uid_, gid_) == 0 && chmod(path.c_str(), mode) == 0;
}

bool remote_account::make_private_folder(const std::string& path) const {
  return mkdir(path.c_str(), 0700) == 0 && own(path, 0700);
}

bool remote_account::write_private_file(const std::string& path, const std::string& text) const {
  {
    std::ofstream file(path);
    file << text;
    if (!file.flush()) return false;
  }
  return own(path, 0600);
}

std::string remote_account::runnable_path(const std::string& program, bool* copied) const {
  *copied = false;
  if (!other_user_) return program;
  // Quoted twice, for our shell and for the account's. The account itself runs the test, because
  // root passes directories that the account cannot enter.
  const std::string as_account = "su -s /bin/sh " + shell_quoted(name_) + " -c " +
                                 shell_quoted("test -x " + shell_quoted(program) + " && echo yes");
  if (run_shell(as_account) == "yes\n") return program;
  // Programs with the same base name share one copy path: /a/tool and /b/tool both become tool in
  // folder_.
  const std::string copy = folder_ + "/" + base_name(program);
  if (run_shell("cp " + shell_quoted(program) + " " + shell_quoted(copy) + " && echo copied") !=
          "copied\n" ||
      !own(copy, 0700)) {
    return "";
  }
  *copied = true;
  return copy;
}
