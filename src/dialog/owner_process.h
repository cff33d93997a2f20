// The process that a dialog is for: the owner the caller named with
// OPTION owner (a pid, and the host it runs on).
//
// Contract
//   - owner_on_this_host() is true when the caller named a host and it is
//     this host's node name: only then does the pid mean a process here.
//   - owner_process_gone() is true when the caller named an owner on this
//     host and that process no longer exists or has ended and waits to be
//     reaped (a zombie, state Z or X in /proc/PID/stat). Without an owner,
//     with one on another host, or when its state cannot be read for any
//     other reason than its absence, it is false: the dialog goes on.
//
// A question for a process that has ended only serves nobody (its answer
// would, for instance, be cached by the agent for nothing), so the route
// asks none.
#pragma once

#include "dialog/request.h"

bool owner_on_this_host(const prompt_request* request);

bool owner_process_gone(const prompt_request* request);
