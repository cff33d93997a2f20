// Serving a caller: the greeting, the request loop, command lookup and the
// commands the library answers itself.
#include <cstring>

#include "lunket/lunket.h"
#include "lunket/lunket_context.h"

namespace lunket::internal {

namespace {

// Folds only the ASCII letters a to z, so the result doesn't depend on the locale. The first
// difference, a NUL included, ends the loop, so neither string is read past its end.
bool equal_ignoring_case(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a;
    char y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// What a built-in does after the line has been answered.
enum class after { serve_on, end_connection };

using builtin_handler = after (*)(lunket_context* ctx, char* arg);

after answer_ok(lunket_context* ctx, char*) {
  write_ok(ctx, nullptr);
  return after::serve_on;
}

after answer_bye(lunket_context* ctx, char*) {
  write_ok(ctx, nullptr);
  return after::end_connection;
}

// Without a registered handler a reset counts as done and gets OK. A handler's error becomes the
// ERR answer, but the connection goes on either way.
after answer_reset(lunket_context* ctx, char*) {
  const error_value err = ctx->reset_handler != nullptr ? ctx->reset_handler(ctx) : 0;
  write_final_answer(ctx, err);
  return after::serve_on;
}

// An empty key is a syntax error even when no option handler is registered; any other option then
// gets OK. `key` and `value` are used only once option_split has returned true.
after answer_option(lunket_context* ctx, char* arg) {
  char* key;
  char* value;
  error_value err;
  if (!option_split(arg, &key, &value)) {
    err = make_error(ERR_SYNTAX);
  } else {
    err = ctx->option_handler != nullptr ? ctx->option_handler(ctx, key, value) : 0;
  }
  write_final_answer(ctx, err);
  return after::serve_on;
}

// Declared ahead because BUILTINS needs its address while its body walks BUILTINS.
after answer_help(lunket_context* ctx, char*);

// END is a request only when no inquiry is waiting for it: lunket_process passes each line to
// is_late_answer first.
after answer_unexpected(lunket_context* ctx, char*) {
  write_err(ctx, make_error(ERR_UNEXPECTED_COMMAND));
  return after::serve_on;
}

after answer_not_implemented(lunket_context* ctx, char*) {
  write_err(ctx, make_error(ERR_NOT_IMPLEMENTED));
  return after::serve_on;
}

struct builtin_entry {
  const char* name;
  builtin_handler handler;
};

constexpr builtin_entry BUILTINS[] = {
    {"NOP", answer_ok},
    {"CANCEL", answer_ok},
    {"AUTH", answer_ok},
    {"BYE", answer_bye},
    {"RESET", answer_reset},
    {"OPTION", answer_option},
    {"HELP", answer_help},
    {"END", answer_unexpected},
    {"INPUT", answer_not_implemented},
    {"OUTPUT", answer_not_implemented},
};

// An exact match anywhere in the table beats an earlier one that differs in case: with "Foo" and
// then "FOO" registered, the word "FOO" finds the second and "foo" the first.
const command_entry* find_registered(const lunket_context* ctx, const char* word) {
  // The first byte settles most misses without a call.
  for (int i = 0; i < ctx->command_count; ++i) {
    const char* name = ctx->commands[i].name;
    if (name[0] == word[0] && std::strcmp(name, word) == 0) return &ctx->commands[i];
  }
  for (int i = 0; i < ctx->command_count; ++i) {
    if (equal_ignoring_case(ctx->commands[i].name, word)) return &ctx->commands[i];
  }
  return nullptr;
}

const builtin_entry* find_builtin(const char* word) {
  for (const builtin_entry& entry : BUILTINS) {
    if (equal_ignoring_case(entry.name, word)) return &entry;
  }
  return nullptr;
}

// Failed comment writes need no check here: write_failed stays set, and lunket_process tests it
// after the line.
after answer_help(lunket_context* ctx, char*) {
  for (int i = 0; i < ctx->command_count; ++i) write_comment(ctx, ctx->commands[i].name);
  for (const builtin_entry& entry : BUILTINS) {
    // A registered command of the same name hides the built-in.
    if (find_registered(ctx, entry.name) == nullptr) write_comment(ctx, entry.name);
  }
  write_ok(ctx, nullptr);
  return after::serve_on;
}

// Answers one complete request line of `length` bytes.
after serve_line(lunket_context* ctx, std::size_t length) {
  char* const line = ctx->line;
  // The steps below treat the line as a C string, so an embedded NUL would silently cut the
  // request short.
  if (std::memchr(line, '\0', length) != nullptr) {
    write_err(ctx, make_error(ERR_SYNTAX));
    return after::serve_on;
  }
  if (length == 0 || line[0] == '#') return after::serve_on;

  std::size_t word_end = 0;
  while (word_end < length && !is_blank(line[word_end])) ++word_end;
  // The line isn't empty here, so a zero-length word means that it starts with a blank.
  if (word_end == 0) {
    write_err(ctx, make_error(ERR_SYNTAX));
    return after::serve_on;
  }
  char* arg = line + length;  // the final NUL: no argument
  // For "SETDESC  abc" (length 12) word_end is 7: line[7] becomes NUL and `arg` moves from 8 to 9,
  // at "abc". With only blanks behind the word, the skip stops at the NUL that next_line put at
  // line[length].
  if (word_end < length) {
    line[word_end] = '\0';
    arg = line + word_end + 1;
    while (is_blank(*arg)) ++arg;
  }

  // Looked up before the built-ins so that a registered command hides them. The handler may call
  // lunket_inquire, which reuses the line buffer, so neither `line` nor `arg` may be read after it
  // returns.
  if (const command_entry* command = find_registered(ctx, line)) {
    write_final_answer(ctx, command->handler(ctx, arg));
    return after::serve_on;
  }
  if (const builtin_entry* builtin = find_builtin(line)) return builtin->handler(ctx, arg);
  write_err(ctx, make_error(ERR_UNKNOWN_COMMAND));
  return after::serve_on;
}

// `accepted` stays set, so the next lunket_accept returns ERR_EOF and an accept loop ends.
error_value end_connection(lunket_context* ctx, error_value result) {
  wipe_buffers(ctx);
  ctx->connected = false;
  ctx->force_close = false;
  return result;
}

}  // namespace

}  // namespace lunket::internal

using namespace lunket::internal;

error_value lunket_accept(lunket_context* ctx) {
  if (ctx == nullptr || !ctx->is_server) return make_error(ERR_INV_VALUE);
  if (ctx->accepted) return make_error(ERR_EOF);
  // Set before the greeting is written, so a failed greeting also uses up the one caller.
  ctx->accepted = true;
  if (write_ok(ctx, ctx->hello) != 0) return make_error(ERR_WRITE);
  ctx->connected = true;
  return 0;
}

error_value lunket_process(lunket_context* ctx) {
  if (ctx == nullptr || !ctx->connected) return make_error(ERR_INV_VALUE);
  for (;;) {
    std::size_t length = 0;
    const line_status status = next_line(ctx, &length);
    // Bytes left without a LF at the end of input are wiped, not served.
    if (status == line_status::end) return end_connection(ctx, 0);
    if (status == line_status::read_failed || status == line_status::timed_out) {
      return end_connection(ctx, make_error(ERR_READ));
    }

    after next = after::serve_on;
    if (status == line_status::too_long) {
      // While a given-up answer is outstanding, an over-long line is taken as part of it. An ERR
      // here would reach a caller that sent no request.
      if (ctx->late_answers == 0) write_err(ctx, make_error(ERR_LINE_TOO_LONG));
    } else if (is_late_answer(ctx, ctx->line)) {
      // The rest of an answer an inquiry gave up on: not a request.
    } else {
      next = serve_line(ctx, length);
    }
    // A caller may close its end right after BYE, before the OK reaches
    // it: the connection ended as it asked, whatever became of that answer.
    if (next == after::end_connection) return end_connection(ctx, 0);
    // Tested before force_close, so a lost answer is reported as ERR_WRITE even when the
    // connection was to close anyway.
    if (ctx->write_failed) return end_connection(ctx, make_error(ERR_WRITE));
    if (ctx->force_close) return end_connection(ctx, 0);

    // Must follow serving, since the handler's argument lies in the line buffer. After an inquiry
    // `consumed` is already 0, so this drops nothing of the next request. Only the rest of an
    // over-long line makes it read, and so end or fail.
    const line_status finished = finish_line(ctx);
    if (finished == line_status::end) return end_connection(ctx, 0);
    if (finished == line_status::read_failed) return end_connection(ctx, make_error(ERR_READ));
  }
}
