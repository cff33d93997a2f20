// The title line of a dialog: the caller's title, or a description of the
// process that asks, built from the owner settings of the request record.
#pragma once

#include "server/request.h"

// Returns a malloc() text the caller frees, or NULL when it cannot be made.
char* caller_title(const prompt_request* request);
