#include "dialog/caller_inquiry.h"

#include "contract/emacs_contract.h"

namespace {

caller_inquiry_function installed = nullptr;

}  // namespace

sys_deadline caller_inquiry_deadline(const sys_deadline& question) {
  const sys_deadline own = sys_deadline::after_milliseconds(EMACS_INQUIRY_MS);
  if (question.unlimited) return own;
  return question.remaining_ms() < own.remaining_ms() ? question : own;
}

void caller_inquiry_set(caller_inquiry_function function) {
  installed = function;
}

error_value caller_inquire(const char* keyword, const void* argument, std::size_t argument_length,
                           const sys_deadline& until, char* data, std::size_t capacity,
                           std::size_t* length) {
  *length = 0;
  if (capacity > 0) data[0] = '\0';
  if (installed == nullptr) return make_error(ERR_NOT_IMPLEMENTED);
  return installed(keyword, argument, argument_length, until, data, capacity, length);
}
