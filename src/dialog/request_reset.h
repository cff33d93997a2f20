// The record's two resets: the start-up values, and the caller's RESET,
// which ends everything of the current dialog and keeps the standing
// settings (the terminal, display, locale, owner, touch file and default
// texts, the time-out, grab and colours, the cache permission, the
// invisible character).
//
// A field that is not named in the lists of request_reset.cc does not
// compile (the lists are checked against the record's size), so a new
// field cannot be zeroed or kept by accident.
#pragma once

enum class reset_mode {
  full,           // start-up: clear everything, then the initial values
  keep_settings,  // the caller's RESET: clear per-dialog fields only
};

void reset_request(reset_mode mode);
