// One text command to Emacs: keyword, blank, escaped argument, line feed.
#include <cstdlib>
#include <cstring>

#include "contract/percent_escape.h"
#include "emacs/emacs_connection.h"
#include "emacs/emacs_exchange.h"

std::size_t emacs_escaped_length(const char* argument) {
  std::size_t length = 0;
  for (const char* p = argument; *p != '\0'; ++p) {
    length += percent_width(static_cast<unsigned char>(*p));
  }
  return length;
}

void emacs_escape(const char* argument, char* out) {
  for (const char* p = argument; *p != '\0'; ++p) {
    out += percent_put(static_cast<unsigned char>(*p), out);
  }
  *out = '\0';
}

namespace {

// How many bytes of `argument` fit `budget` bytes once escaped, with the
// cut on a character boundary: a UTF-8 sequence is never split.
std::size_t fitting_prefix(const char* argument, std::size_t budget) {
  std::size_t escaped = 0;
  std::size_t length = 0;
  for (; argument[length] != '\0'; ++length) {
    const std::size_t width = percent_width(static_cast<unsigned char>(argument[length]));
    if (escaped + width > budget) break;
    escaped += width;
  }
  while (length > 0 && (static_cast<unsigned char>(argument[length]) & 0xC0u) == 0x80u) --length;
  return length;
}

// The escaped argument of a line that fits EMACS_LINE_MAX, in malloc()
// memory (NULL when there is none): all of it, or its fitting part and the
// marker, with `*cut` set.
char* escaped_to_fit(const char* keyword, const char* argument, bool* cut) {
  const std::size_t budget = EMACS_LINE_MAX - std::strlen(keyword) - 1;
  const std::size_t full = emacs_escaped_length(argument);
  *cut = full > budget;
  if (!*cut) {
    char* escaped = static_cast<char*>(std::malloc(full + 1));
    if (escaped != nullptr) emacs_escape(argument, escaped);
    return escaped;
  }
  const std::size_t marker = std::strlen(EMACS_CUT_MARKER);
  const std::size_t kept = fitting_prefix(argument, budget - marker);
  char* part = static_cast<char*>(std::malloc(kept + 1));
  if (part == nullptr) return nullptr;
  std::memcpy(part, argument, kept);
  part[kept] = '\0';
  const std::size_t length = emacs_escaped_length(part);
  char* escaped = static_cast<char*>(std::malloc(length + marker + 1));
  if (escaped != nullptr) {
    emacs_escape(part, escaped);
    std::memcpy(escaped + length, EMACS_CUT_MARKER, marker + 1);
  }
  std::free(part);
  return escaped;
}

}  // namespace

emacs_queued emacs_queue_command(emacs_link* link, const char* keyword, const char* argument,
                                 emacs_wait* wait) {
  // Escaped first, so that a failed allocation leaves no half command behind
  // in the send buffer to precede the next line.
  bool cut = false;
  char* escaped = escaped_to_fit(keyword, argument, &cut);
  if (escaped == nullptr) return emacs_queued::left_out;
  const bool queued =
      emacs_queue_text(link, keyword, wait) == 0 && emacs_queue_text(link, " ", wait) == 0 &&
      emacs_queue_text(link, escaped, wait) == 0 && emacs_queue_text(link, "\n", wait) == 0;
  std::free(escaped);
  if (!queued) return emacs_queued::failed;
  return cut ? emacs_queued::cut : emacs_queued::whole;
}
