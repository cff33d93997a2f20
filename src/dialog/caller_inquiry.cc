#include "dialog/caller_inquiry.h"

namespace {

caller_inquiry_function installed = nullptr;

}  // namespace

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
