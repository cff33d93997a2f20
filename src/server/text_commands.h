// The commands that set the texts of the next dialog, the time-out and the
// key identifier, and CLEARPASSPHRASE. Each stores one field of
// `current_request` and answers at once; none shows anything.
//
// All are Lunket command handlers: the context is ignored, `line` is the
// argument text. They return 0, or error_from_errno() when a copy cannot be
// made (the field then keeps its old value; SETKEYINFO: no value).
#pragma once

#include "error/error_value.h"

struct lunket_context;

error_value cmd_setdesc(lunket_context* ctx, char* line);
error_value cmd_setprompt(lunket_context* ctx, char* line);
error_value cmd_setkeyinfo(lunket_context* ctx, char* line);
error_value cmd_setrepeat(lunket_context* ctx, char* line);
error_value cmd_setrepeaterror(lunket_context* ctx, char* line);
error_value cmd_seterror(lunket_context* ctx, char* line);
error_value cmd_setok(lunket_context* ctx, char* line);
error_value cmd_setnotok(lunket_context* ctx, char* line);
error_value cmd_setcancel(lunket_context* ctx, char* line);
error_value cmd_setqualitybar(lunket_context* ctx, char* line);
error_value cmd_setqualitybar_tt(lunket_context* ctx, char* line);
error_value cmd_setgenpin(lunket_context* ctx, char* line);
error_value cmd_setgenpin_tt(lunket_context* ctx, char* line);
error_value cmd_settitle(lunket_context* ctx, char* line);
error_value cmd_settimeout(lunket_context* ctx, char* line);
error_value cmd_clearpassphrase(lunket_context* ctx, char* line);
