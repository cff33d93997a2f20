// The process that a dialog is for: the owner the caller named with
// OPTION owner (a pid, and the host it runs on).
//
// Contract
//   - owner_on_this_host() is true when the caller named a host and it is
//     this host's node name: only then does the pid mean a process here.
//   - owner_process_state() tells, for an owner the caller named on this
//     host, whether it runs, has ended (no such process, or one that waits
//     to be reaped: state Z or X in /proc/PID/stat), or cannot be told:
//     the process table cannot be read at all, or the owner's state cannot
//     be read for another reason than its absence. Without an owner, or
//     with one on another host, it runs as far as this host can tell.
//
// A question for a process that has ended only serves nobody (its answer
// would, for instance, be cached by the agent for nothing), so the route
// asks none.
#pragma once

#include "dialog/request.h"

bool owner_on_this_host(const prompt_request* request);

enum class owner_state { runs, ended, unknown };

owner_state owner_process_state(const prompt_request* request);
