// The option handler: the caller's OPTION requests about the user's
// environment (display, terminal, locale), about itself (owner) and standing
// defaults (labels, cache permission). Values are stored verbatim (no %XX
// decoding) in `current_request`, where they survive RESET.
//
// Keys match exactly, case-sensitively. An unknown key, or a flag key given
// a value, answers make_error(ERR_UNKNOWN_OPTION) and changes nothing. A copy
// that cannot be made answers error_from_errno() and leaves that field
// without value.
#pragma once

#include "error/error_value.h"

struct lunket_context;

error_value on_option_request(lunket_context* ctx, const char* key, const char* value);
