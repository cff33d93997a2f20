// The request server: one Lunket server on a descriptor pair with the
// program's twenty commands, its option handler and its reset handler.
#pragma once

#include "error/error_value.h"

struct lunket_context;

// Sets up the server on `input_fd`/`output_fd` and serves until the caller
// leaves. 0 after serving (processing and accept problems are only
// reported on stderr); the error value of the step that failed when the
// set-up failed, after a line on stderr.
error_value run_server(int input_fd, int output_fd);

// run_server on descriptors 0 and 1.
error_value serve_stdio();

// The reset handler: RESET clears the per-dialog fields of the record.
error_value on_protocol_reset(lunket_context* ctx);
