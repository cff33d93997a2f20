// The known name a mistyped option-file keyword was probably meant to be.
#include <cstring>

#include "argparse/argparse.h"

namespace {

constexpr std::size_t NEAR_WORD_MAX = 64;

// Edits of single characters (insert, delete, replace) from `a` to `b`.
std::size_t edit_distance(const char* a, const char* b) {
  const std::size_t a_length = std::strlen(a);
  const std::size_t b_length = std::strlen(b);
  // One row of the distance table, overwritten for each character of `a`. It is indexed up to
  // b_length, so `b` must not be longer than NEAR_WORD_MAX; the caller checks that.
  std::size_t row[NEAR_WORD_MAX + 1];
  for (std::size_t j = 0; j <= b_length; ++j) row[j] = j;
  for (std::size_t i = 1; i <= a_length; ++i) {
    // Holds the previous row's value at j - 1, which the write to row[j - 1] has already replaced.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b_length; ++j) {
      const std::size_t above = row[j];
      const std::size_t replaced = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      const std::size_t shorter = (above < row[j - 1] ? above : row[j - 1]) + 1;
      row[j] = replaced < shorter ? replaced : shorter;
      diagonal = above;
    }
  }
  return row[b_length];
}

}  // namespace

const char* near_long_name(const option_spec* table, const char* word) {
  if (std::strlen(word) > NEAR_WORD_MAX) return nullptr;
  // Words of up to five bytes may be one edit off, longer ones two: "ouptut" still finds "output",
  // as swapped letters count as two edits.
  const std::size_t allowed = std::strlen(word) <= 5 ? 1 : 2;
  const char* best = nullptr;
  std::size_t best_distance = allowed + 1;
  for (const option_spec* row = table; row->id != 0; ++row) {
    if (row->long_name == nullptr || (row->spec_flags & SPEC_IGNORE) != 0) continue;
    if (std::strlen(row->long_name) > NEAR_WORD_MAX) continue;
    const std::size_t distance = edit_distance(word, row->long_name);
    // Strictly smaller, so the earlier row wins a tie; with no name within the limit, best stays
    // nullptr.
    if (distance < best_distance) {
      best = row->long_name;
      best_distance = distance;
    }
  }
  return best;
}
