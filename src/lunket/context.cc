// Allocation hooks, creating and releasing a context, and registration.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lunket/lunket.h"
#include "lunket/lunket_context.h"
#include "secmem/wipe.h"

namespace {

// Builds a context inside one hook-allocated block, sets up its descriptors and handlers, and
// later wipes and frees that block. The hooks are global and are read when a context is created,
// which then carries its own release function. Registration only fills fields and the command
// table, which the serving loop consults for each request.
const lunket_malloc_hooks DEFAULT_HOOKS = {std::malloc, std::realloc, std::free};
lunket_malloc_hooks current_hooks = DEFAULT_HOOKS;

constexpr const char* DEFAULT_HELLO = "Lunket server ready";

}  // namespace

void lunket_set_malloc_hooks(const lunket_malloc_hooks* hooks) {
  current_hooks = hooks != nullptr ? *hooks : DEFAULT_HOOKS;
}

error_value lunket_new(lunket_context** out) {
  if (out == nullptr) return make_error(ERR_INV_VALUE);
  *out = nullptr;
  // Pool blocks are only 4-byte aligned: take spare bytes and align inside.
  constexpr std::size_t ALIGN = alignof(lunket_context);
  // ALIGN - 1 spare bytes cover the largest padding that can be needed.
  const std::size_t raw_size = sizeof(lunket_context) + ALIGN - 1;
  void* raw = current_hooks.allocate(raw_size);
  if (raw == nullptr) return make_error(ERR_ENOMEM);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(raw);
  // With an alignment of 8, an address ending in 4 gives (8 - 4) % 8 = 4. An aligned address gives
  // 8 % 8 = 0, which is what the outer remainder is for.
  const std::size_t padding = (ALIGN - address % ALIGN) % ALIGN;
  // The empty braces zero the whole record, so counters, flags and handlers start out as 0, false
  // or null.
  auto* ctx = new (static_cast<unsigned char*>(raw) + padding) lunket_context{};
  ctx->raw_block = raw;
  ctx->raw_size = raw_size;
  ctx->release_block = current_hooks.release;
  // Zero is a valid descriptor, so -1 marks the ones not set yet.
  ctx->in_fd = -1;
  ctx->out_fd = -1;
  ctx->hello = DEFAULT_HELLO;
  *out = ctx;
  return 0;
}

void lunket_release(lunket_context* ctx) {
  if (ctx == nullptr) return;
  // These three values live inside the block being destroyed and wiped, so they are copied out
  // first.
  void* raw = ctx->raw_block;
  const std::size_t raw_size = ctx->raw_size;
  void (*release_block)(void*) = ctx->release_block;
  ctx->~lunket_context();
  secure_wipe(raw, raw_size);
  release_block(raw);
}

lunket_fd lunket_fdopen(int fd) {
  return lunket_fd{fd};
}

error_value lunket_init_pipe_server(lunket_context* ctx, const lunket_fd fds[2]) {
  if (ctx == nullptr || fds == nullptr || fds[0].fd < 0 || fds[1].fd < 0) {
    return make_error(ERR_INV_VALUE);
  }
  if (ctx->accepted) return make_error(ERR_INV_VALUE);  // the caller is already served
  ctx->in_fd = fds[0].fd;
  ctx->out_fd = fds[1].fd;
  ctx->is_server = true;
  return 0;
}

void lunket_set_hello(lunket_context* ctx, const char* text) {
  if (ctx == nullptr) return;
  ctx->hello = text != nullptr ? text : DEFAULT_HELLO;
}

error_value lunket_register_command(lunket_context* ctx, const char* name,
                                    lunket_command_handler handler, const char* /*help*/) {
  if (ctx == nullptr || name == nullptr || name[0] == '\0' || handler == nullptr) {
    return make_error(ERR_INV_VALUE);
  }
  // Registering a name again replaces its handler.
  for (int i = 0; i < ctx->command_count; ++i) {
    if (std::strcmp(ctx->commands[i].name, name) == 0) {
      ctx->commands[i].handler = handler;
      return 0;
    }
  }
  // Checked after the search, so a full table still allows a handler to be replaced. Names compare
  // exactly here: "Foo" and "FOO" take two entries.
  if (ctx->command_count >= LUNKET_MAX_COMMANDS) return make_error(ERR_ENOMEM);
  ctx->commands[ctx->command_count++] = {name, handler};
  return 0;
}

// A null handler is accepted and removes the current one; OPTION requests with a key are then
// answered OK.
error_value lunket_register_option_handler(lunket_context* ctx, lunket_option_handler handler) {
  if (ctx == nullptr) return make_error(ERR_INV_VALUE);
  ctx->option_handler = handler;
  return 0;
}

error_value lunket_register_reset_notify(lunket_context* ctx, lunket_reset_handler handler) {
  if (ctx == nullptr) return make_error(ERR_INV_VALUE);
  ctx->reset_handler = handler;
  return 0;
}

// Unknown flags are ignored. The serving loop looks at force_close after a request is handled, so
// a handler that sets it still gets its answer sent.
void lunket_set_flag(lunket_context* ctx, int flag, int value) {
  if (ctx == nullptr) return;
  if (flag == LUNKET_FLAG_FORCE_CLOSE) ctx->force_close = value != 0;
}
