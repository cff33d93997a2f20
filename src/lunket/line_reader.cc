// Reading request lines into the context's fixed line buffer.
#include <cstring>

#include "lunket/lunket_context.h"
#include "secmem/wipe.h"
#include "sys/syscalls.h"

namespace lunket::internal {

namespace {

// Reads what fits behind the held bytes. Returns ready, end or read_failed,
// or timed_out when `read_until` passed before anything came.
line_status fill(lunket_context* ctx) {
  if (ctx->read_until != nullptr) {
    switch (sys_wait_for(ctx->in_fd, POLLIN, *ctx->read_until, nullptr)) {
      case sys_event::ready:
      case sys_event::end_seen:
        break;
      case sys_event::timed_out:
        return line_status::timed_out;
      case sys_event::failed:
        return line_status::read_failed;
    }
  }
  const ssize_t got =
      sys_read_retry(ctx->in_fd, ctx->line + ctx->held, LINE_BUFFER_SIZE - ctx->held);
  if (got < 0) return line_status::read_failed;
  if (got == 0) return line_status::end;
  ctx->held += static_cast<std::size_t>(got);
  return line_status::ready;
}

// Keeps line[from, held) as the new start of the buffer.
void keep_from(lunket_context* ctx, std::size_t from) {
  const std::size_t rest = ctx->held - from;
  if (rest > 0) std::memmove(ctx->line, ctx->line + from, rest);
  secure_wipe(ctx->line + rest, ctx->held - rest);
  ctx->held = rest;
}

// Drops bytes up to and including the next LF, reading as needed.
line_status discard_rest(lunket_context* ctx) {
  for (;;) {
    const void* lf = std::memchr(ctx->line, '\n', ctx->held);
    if (lf != nullptr) {
      keep_from(ctx, static_cast<std::size_t>(static_cast<const char*>(lf) - ctx->line) + 1);
      return line_status::ready;
    }
    secure_wipe(ctx->line, ctx->held);
    ctx->held = 0;
    const line_status status = fill(ctx);
    if (status != line_status::ready) return status;
  }
}

}  // namespace

line_status next_line(lunket_context* ctx, std::size_t* length) {
  ctx->consumed = 0;
  ctx->discarding = false;
  for (;;) {
    const void* lf = std::memchr(ctx->line, '\n', ctx->held);
    if (lf != nullptr) {
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - ctx->line);
      ctx->consumed = end + 1;
      if (end > 0 && ctx->line[end - 1] == '\r') --end;
      if (end > WIRE_LINE_MAX) return line_status::too_long;
      ctx->line[end] = '\0';
      *length = end;
      return line_status::ready;
    }
    if (ctx->held == LINE_BUFFER_SIZE) {
      // Full and no LF: more than 1000 bytes before any CR/LF.
      ctx->discarding = true;
      return line_status::too_long;
    }
    const line_status status = fill(ctx);
    if (status != line_status::ready) return status;
  }
}

line_status finish_line(lunket_context* ctx) {
  if (ctx->discarding) {
    ctx->discarding = false;
    return discard_rest(ctx);
  }
  keep_from(ctx, ctx->consumed);
  ctx->consumed = 0;
  return line_status::ready;
}

void wipe_buffers(lunket_context* ctx) {
  secure_wipe(ctx->line, sizeof ctx->line);
  secure_wipe(ctx->out, sizeof ctx->out);
  ctx->held = 0;
  ctx->consumed = 0;
  ctx->discarding = false;
  ctx->data_len = 0;
}

}  // namespace lunket::internal
