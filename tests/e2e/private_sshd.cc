/*
 * Runs an sshd of its own on a loopback port, with its host key, configuration and log in one
 * directory. Starting it makes the host key, picks a port, writes the configuration and polls
 * until a connection succeeds. The start methods return "" on success and otherwise a text saying
 * what failed. The known_hosts line depends on the port and key made there, so ask for it only
 * after a start.
 */
#include "private_sshd.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <utility>
#include <vector>

#include "emacs_harness.h"

namespace {

// A TCP port on 127.0.0.1 that nobody listens on just now.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, which lets the kernel choose a free one; getsockname then reads the
  // choice back.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Probes with a full TCP connection, closed at once without sending anything.
bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return up;
}

}  // namespace

private_sshd::private_sshd(std::string sshd, std::string dir)
    : sshd_{std::move(sshd)}, dir_{std::move(dir)} {}

std::string private_sshd::start(const std::string& authorized_key) {
  std::ofstream(file("authorized_keys")) << authorized_key;
  return start_with_keys_file(file("authorized_keys"));
}

std::string private_sshd::start_with_keys_file(const std::string& keys_file) {
  // sshd as root wants its privilege separation directory, which the
  // system makes at boot; a machine that was never booted with sshd
  // installed lacks it.
  if (geteuid() == 0) mkdir("/run/sshd", 0755);
  // run_shell returns output but no status, so the echo after && turns success into text that can
  // be compared; -q keeps ssh-keygen's own messages out of it.
  if (run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quoted(file("host_key")) +
                " && echo made") != "made\n") {
    return "ssh-keygen made no host key";
  }
  port_ = free_port();
  // StrictModes is off so that sshd does not refuse the keys file over the ownership or modes of
  // the directories above it.
  std::ofstream(file("sshd_config"))
      << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << file("host_key")
      << "\nPidFile " << file("sshd.pid") << "\nAuthorizedKeysFile " << keys_file
      << "\nPubkeyAuthentication yes\nPasswordAuthentication no\n"
         "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
         "PermitRootLogin prohibit-password\nPrintMotd no\n"
         // The server's default, spelled out: a stale socket blocks.
         "StreamLocalBindUnlink no\nAllowStreamLocalForwarding yes\n";
  // With -D sshd stays in the foreground, so the child process is the server itself and its exit
  // can be noticed below; -E sends its messages to the file log() reads.
  server_ = std::make_unique<child_process>(
      std::vector<std::string>{sshd_, "-D", "-f", file("sshd_config"), "-E", file("sshd.log")});
  for (int waited = 0; waited < 20000; waited += 50) {
    if (accepts(port_)) return "";
    // An early exit leaves the loop and reports the same error as a time-out, with the log giving
    // the reason.
    if (server_->wait_exit(0) >= 0) break;
    usleep(50 * 1000);
  }
  return "sshd does not accept connections on port " + std::to_string(port_) + ":\n" + log();
}

std::string private_sshd::known_hosts_line() const {
  return "[127.0.0.1]:" + std::to_string(port_) + " " + file_text(file("host_key.pub"));
}

std::string private_sshd::log() const {
  return file_text(file("sshd.log"));
}
