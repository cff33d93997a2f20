// The passphrase buffer of the request record (`pin`, `pin_len`).
//
// The buffer always lives in the secure pool, is at least
// PIN_BUFFER_MIN_SIZE bytes once it exists, only grows, and is overwritten
// whenever it is released or moved. Invariant, checked by assertions that end
// the program: `pin` is NULL exactly when `pin_len` is 0.
#pragma once

#include <cstdint>

#include "dialog/request.h"

inline constexpr std::int32_t PIN_BUFFER_MIN_SIZE = 2048;

// Makes `pin` a buffer of at least max(wanted, 2048) bytes, keeping its
// bytes; new bytes are zero. When the pool cannot supply it, the old buffer
// is released (overwritten) and `pin` is left NULL with `pin_len` 0.
// Callers look at `pin` afterwards.
void pin_buffer_reserve(prompt_request* pin, std::int32_t wanted);

// Overwrites and releases the buffer, if any; `pin` NULL, `pin_len` 0.
void pin_buffer_release(char** pin, std::int32_t* pin_len);
