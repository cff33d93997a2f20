// Restores the system-call seam `sys` when it leaves scope, so that a test
// that injects faults leaves the real calls behind it. Header only: for
// suites that link the seam (src/sys).
#pragma once

#include "sys/syscalls.h"

class sys_guard {
 public:
  sys_guard() : saved_(sys) {}
  ~sys_guard() { sys = saved_; }
  sys_guard(const sys_guard&) = delete;
  sys_guard& operator=(const sys_guard&) = delete;

 private:
  syscall_table saved_;
};
