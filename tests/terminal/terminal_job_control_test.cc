// The terminal's modes under job control: a dialog whose job is put in the
// background while it asks (the shell's `bg`, or another job taken to the
// foreground) still puts the saved modes back, instead of being stopped by
// SIGTTOU with echo off.
//
// Everything runs in a child with a session of its own, whose controlling
// terminal is a pseudo-terminal: its leader plays the shell, a job of its
// own process group runs the terminal device, and the leader hands the
// terminal to the job and takes it back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pseudo_terminal.h"
#include "terminal/terminal_device.h"

namespace {

// The leader's exit status.
constexpr int JOB_RESTORED = 0;
constexpr int SET_UP_FAILED = 2;
constexpr int JOB_STOPPED = 3;
constexpr int JOB_FAILED = 4;

void wait_byte(int fd) {
  char byte = 0;
  while (read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

void send_byte(int fd) {
  (void)!write(fd, "x", 1);
}

// The job: asks for the terminal's dialog modes in the foreground, then,
// once the leader has taken the terminal back, puts them back.
[[noreturn]] void run_job(const std::string& path, int go, int ready) {
  signal(SIGTTOU, SIG_DFL);
  wait_byte(go);
  terminal_device device;
  if (terminal_open(path.c_str(), &device) != 0 || terminal_save_modes(&device) != 0 ||
      terminal_enter_dialog_mode(&device) != 0) {
    _exit(JOB_FAILED);
  }
  send_byte(ready);
  wait_byte(go);
  terminal_restore_modes(&device);
  _exit(JOB_RESTORED);
}

int run_leader(const std::string& path) {
  if (setsid() < 0) return SET_UP_FAILED;
  const int terminal = open(path.c_str(), O_RDWR);
  if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) return SET_UP_FAILED;
  // As a shell does: it hands the terminal around from the background.
  signal(SIGTTOU, SIG_IGN);
  int go[2];
  int ready[2];
  if (pipe(go) != 0 || pipe(ready) != 0) return SET_UP_FAILED;
  const pid_t job = fork();
  if (job < 0) return SET_UP_FAILED;
  if (job == 0) {
    (void)setpgid(0, 0);
    run_job(path, go[0], ready[1]);
  }
  (void)setpgid(job, job);
  if (tcsetpgrp(terminal, job) != 0) return SET_UP_FAILED;
  send_byte(go[1]);
  wait_byte(ready[0]);
  if (tcsetpgrp(terminal, getpgrp()) != 0) return SET_UP_FAILED;
  send_byte(go[1]);
  int status = 0;
  if (waitpid(job, &status, WUNTRACED) != job) return SET_UP_FAILED;
  if (WIFSTOPPED(status)) {
    kill(job, SIGKILL);
    waitpid(job, &status, 0);
    return JOB_STOPPED;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : SET_UP_FAILED;
}

TEST(TerminalJobControl, ModesGoBackAfterTheJobWasPutInTheBackground) {
  pseudo_terminal tty;
  const termios fresh = tty.modes();
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) _exit(run_leader(tty.path()));
  int status = 0;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), JOB_RESTORED)
      << "2: set-up failed, 3: stopped by job control, 4: the dialog modes were refused";
  EXPECT_TRUE(same_modes(tty.modes(), fresh));
  EXPECT_NE(tty.modes().c_lflag & ECHO, 0u);
}

}  // namespace
