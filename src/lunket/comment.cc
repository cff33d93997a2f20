// Comment lines from the server to its caller.
#include "lunket/lunket.h"
#include "lunket/lunket_context.h"

error_value lunket_write_comment(lunket_context* ctx, const char* text) {
  if (ctx == nullptr || text == nullptr) return make_error(ERR_INV_VALUE);
  return lunket::internal::write_comment(ctx, text);
}
