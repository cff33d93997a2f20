// The title line of a dialog: the caller's title, or a description of the
// process that asks, built from the owner settings of the request record.
//
// "[pid] <unknown host>" without a host; "[pid]@host" for another host or a
// process that cannot be identified; "[pid]@host (command line)" for a
// process on this host whose status file shows the user id the caller gave,
// or this program's real user id when the caller gave none. Only the
// process files are read; any trouble with them makes the text shorter.
#pragma once

#include "dialog/request.h"

// Returns a malloc() text the caller frees, or NULL when it cannot be made.
char* caller_title(const prompt_request* request);
