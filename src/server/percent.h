// %XX decoding of the caller's texts.
#pragma once

// Writes the decoded `source`, NUL-terminated, into `dest`. A "%" followed by
// two more characters becomes one byte (the digits are not validated: any
// character yields some value); every other character, "+" included, is
// copied. The result is never longer than the source, so `dest` needs
// strlen(source) + 1 bytes, and `dest` may be `source` itself.
void percent_unescape(char* dest, const char* source);
