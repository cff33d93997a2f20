// Shared pieces of the reliability suites: the real program over real pipes
// with its own TMPDIR and a scripted stand-in Emacs, the wire forms of data,
// and checks on the running program's memory.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "memory_scan.h"
#include "program_session.h"
#include "stand_in_emacs.h"
#include "wire_forms.h"

using reliability_session = program_session;

// Fails the test when the process holds any of `needles`, or a 12-byte head
// or tail of one, in its writable memory.
void expect_no_trace(pid_t pid, const std::vector<std::string>& needles);
