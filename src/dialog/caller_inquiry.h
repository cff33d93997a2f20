// Asking the caller for data while a dialog runs, for a front-end that
// needs a value only the caller has: its strength estimate of a new
// passphrase as it is typed ("QUALITY", with the entry so far), or a
// passphrase it generates ("GENPIN").
//
// The server makes the inquiry over its connection to the caller and
// installs the function that does it while it serves; without one (the
// askpass mode, a caller that does not talk Lunket) every inquiry fails
// with 0x05000045 (not implemented).
//
// Contract of caller_inquire(): `keyword` and the `argument_length` bytes
// of `argument` go to the caller; its answer lands in `data` (capacity
// bytes, NUL-terminated, `*length` of them), which the front-end takes
// from the secure pool: a generated passphrase is a secret, and so is the
// entry passed as the argument. Every wait ends at `until`. 0, or the
// inquiry's error value (for example 0x05000063 when the caller answered
// CAN, 0x0500003E when it did not answer in time); `data` is empty then.
#pragma once

#include <cstddef>

#include "error/error_value.h"
#include "sys/deadline.h"

inline constexpr const char* INQUIRY_QUALITY = "QUALITY";
inline constexpr const char* INQUIRY_GENPIN = "GENPIN";

using caller_inquiry_function = error_value (*)(const char* keyword, const void* argument,
                                                std::size_t argument_length,
                                                const sys_deadline& until, char* data,
                                                std::size_t capacity, std::size_t* length);

// The deadline of one inquiry during a question that ends at `question`:
// the earlier of that and the inquiry's own limit, EMACS_INQUIRY_MS from
// now, so that a caller that never answers does not hold the question.
sys_deadline caller_inquiry_deadline(const sys_deadline& question);

// Installs `function` (NULL: none).
void caller_inquiry_set(caller_inquiry_function function);

error_value caller_inquire(const char* keyword, const void* argument, std::size_t argument_length,
                           const sys_deadline& until, char* data, std::size_t capacity,
                           std::size_t* length);
