/*
 * Grows and releases the passphrase buffer, changing pointer and length together so that both are
 * set or both are empty.
 */
#include "dialog/pin_buffer.h"

#include <cassert>

#include "secmem/secure_pool.h"

void pin_buffer_reserve(prompt_request* pin, std::int32_t wanted) {
  // A wanted size of 100 becomes 2048, while 5000 stays 5000.
  const std::int32_t target = wanted < PIN_BUFFER_MIN_SIZE ? PIN_BUFFER_MIN_SIZE : wanted;
  if (pin->pin_len != 0) {
    assert(pin->pin);
  } else {
    assert(!pin->pin);
  }
  if (pin->pin_len >= target) return;

  void* grown = secure_realloc(pin->pin, static_cast<std::size_t>(target));
  if (grown == nullptr) {
    // The old buffer is given up as well, so a null `pin` is the one sign of failure.
    secure_free(pin->pin);
    pin->pin = nullptr;
    pin->pin_len = 0;
    return;
  }
  pin->pin = static_cast<char*>(grown);
  pin->pin_len = target;
}

namespace {
// Lets the release checks read as the same expressions as the reserve ones.
struct pin_places {
  // Being references, these let writes through the const struct reach the caller's own fields.
  char*& pin;
  std::int32_t& pin_len;
};
}  // namespace

void pin_buffer_release(char** pin_place, std::int32_t* len_place) {
  const pin_places places{*pin_place, *len_place};
  const pin_places* pin = &places;
  if (pin->pin != nullptr) {
    assert(pin->pin_len > 0);
    secure_free(pin->pin);
    pin->pin = nullptr;
    pin->pin_len = 0;
  } else {
    assert(pin->pin_len == 0);
  }
}
