// %XX decoding: of the caller's texts (the text-setting commands) and of
// the passphrase that Emacs answers with. One rule for both; the escape
// that writes them is contract/percent_escape.h.
#pragma once

#include <cstddef>

// Writes the decoded `source`, NUL-terminated, into `dest`, and returns the
// length of the result up to its first NUL (a "%00" ends it early). A "%"
// followed by two more characters becomes one byte: the first one's digit
// value times 16 plus the second one's, modulo 256. The digits are not
// validated: "0"-"9", "A"-"F" and "a"-"f" give 0 to 15, and any other byte
// gives whatever the arithmetic gives (a byte not above "9" minus "0", else
// one not above "F" minus "A" plus 10, else minus "a" plus 10). Every other
// character, "+" included, is copied. The result is never longer than the
// source, so `dest` needs strlen(source) + 1 bytes, and `dest` may be
// `source` itself.
std::size_t percent_unescape(char* dest, const char* source);
