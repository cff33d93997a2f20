/*
 * Decides whether a dialog may be asked on an open terminal, and reports why when it may not. The
 * check takes the first of three routes that applies: the program's own controlling terminal, no
 * asker named, or an asker looked up in the process table. The last two rest on process status
 * records rather than on the descriptor. Every refusal goes through one helper, so the message,
 * the device's refusal text and the error value stay together.
 */
#include "terminal/terminal_foreground.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/process_stat.h"
#include "dialog/program_name.h"
#include "dialog/reason.h"

namespace {

constexpr const char* ADVICE = "bring the program that asks to the foreground, or answer in Emacs";

bool same_device(dev_t a, dev_t b) {
  return major(a) == major(b) && minor(a) == minor(b);
}

// The foreground group of `device` as a process on it sees it; -1 when no
// process has the terminal as its controlling terminal.
pid_t foreground_from_any_process(dev_t device) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return -1;
  pid_t foreground = -1;
  while (const dirent* entry = readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Keeps only names that are numbers throughout: "self" parses to 0 and "12ab" stops at the
    // "a", so both are skipped.
    if (pid <= 0 || *end != '\0') continue;
    process_status found{};
    // A process can end between the listing and this lookup; it is passed over and the scan goes
    // on.
    if (!process_status_of(static_cast<pid_t>(pid), &found)) continue;
    if (found.terminal == 0 || !same_device(found.terminal, device)) continue;
    // The foreground group belongs to the terminal, not to the process, so the first positive
    // value settles it.
    if (found.foreground > 0) {
      foreground = found.foreground;
      break;
    }
  }
  closedir(processes);
  return foreground;
}

error_value refuse(terminal_device* device, const char* path, const char* reason) {
  reason_tell("%s: %s: %s; not asking there: %s\n", program_name, path, reason, ADVICE);
  device->refusal = "not in the terminal's foreground";
  // Set after the message is printed, as printing may change errno, which the next line turns into
  // the result.
  errno = EBUSY;
  return error_from_errno();
}

}  // namespace

error_value terminal_check_foreground(terminal_device* device, const char* path, pid_t asker) {
  // Only the controlling terminal answers tcgetpgrp(); for any other it fails.
  // There it is the program's own place that counts: the keys go to its
  // process group alone, or it is in the background.
  const pid_t own_foreground = tcgetpgrp(device->fd);
  if (own_foreground > 0) {
    if (own_foreground == getpgrp()) return 0;
    return refuse(device, path, "another job is in the foreground of the terminal");
  }
  if (asker <= 0) {
    if (!process_table_readable()) {
      return refuse(device, path,
                    "who is in the foreground of the terminal cannot be told, as the process "
                    "table cannot be read, and the caller named no process that asks");
    }
    const pid_t foreground = foreground_from_any_process(device->device);
    // A result of -1 means no foreground group was found, and asking is allowed.
    if (foreground > 0 && foreground != getpgrp()) {
      return refuse(device, path,
                    "a job in the foreground of the terminal would read the keys, and the caller "
                    "named no process that asks");
    }
    return 0;
  }
  process_status found{};
  char reason[160];
  if (!process_status_of(asker, &found)) {
    std::snprintf(reason, sizeof reason, "the process that asks (%ld) cannot be looked up",
                  static_cast<long>(asker));
    return refuse(device, path, reason);
  }
  if (found.terminal == 0 || !same_device(found.terminal, device->device)) {
    std::snprintf(reason, sizeof reason, "the process that asks (%ld) does not run on it",
                  static_cast<long>(asker));
    return refuse(device, path, reason);
  }
  // With a shell of group 500 in the foreground and the asker in group 620, 500 differs from 620
  // and the dialog is refused.
  if (found.foreground != found.group) {
    std::snprintf(reason, sizeof reason,
                  "the process that asks (%ld) is in the background, another job in the "
                  "foreground would read the keys",
                  static_cast<long>(asker));
    return refuse(device, path, reason);
  }
  return 0;
}
