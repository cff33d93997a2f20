// Lunket: the line-oriented request/response protocol between a caller and
// a server on a pair of descriptors (here the program's stdin and stdout).
//
// The library reads request lines, answers comments, built-in commands and
// errors itself, hands registered commands, option requests and the reset
// request to the handlers the program registered, and writes answers, status
// lines and data. The wire format is documented in docs/protocol.md.
//
// Memory: every allocation goes through the hooks of lunket_set_malloc_hooks
// (the program installs the secure pool). A context is one allocation that
// holds its 1002-byte line buffer and its output buffer; nothing is allocated
// per line, and no request or data byte is ever copied to the general heap,
// to stdio or to the stack. Every buffer that held request or data bytes is
// wiped before it is reused for the next line or released.
//
// Failures are error values (error/error_value.h); 0 is success. Nothing
// throws and nothing prints.
//
//   lunket_context* ctx;
//   lunket_new(&ctx);
//   lunket_fd fds[2] = {lunket_fdopen(0), lunket_fdopen(1)};
//   lunket_init_pipe_server(ctx, fds);
//   lunket_register_command(ctx, "SETDESC", on_setdesc, nullptr);
//   while (lunket_accept(ctx) == 0) lunket_process(ctx);
//   lunket_release(ctx);
//
// Not thread-safe; one context serves one caller at a time.
#pragma once

#include <cstddef>

#include "error/error_value.h"
#include "sys/deadline.h"

struct lunket_context;

// A descriptor as the library sees it.
struct lunket_fd {
  int fd;
};

struct lunket_malloc_hooks {
  void* (*allocate)(std::size_t size);
  void* (*reallocate)(void* block, std::size_t size);
  void (*release)(void* block);
};

// `line` is the argument text: the rest of the request line behind the
// command word and its blanks, NUL-terminated and writable in place. The
// result becomes the answer: 0 gives "OK", anything else "ERR ...".
using lunket_command_handler = error_value (*)(lunket_context* ctx, char* line);
// `value` is "" when the request gave none.
using lunket_option_handler = error_value (*)(lunket_context* ctx, const char* key,
                                              const char* value);
using lunket_reset_handler = error_value (*)(lunket_context* ctx);

// Flag numbers for lunket_set_flag.
inline constexpr int LUNKET_FLAG_FORCE_CLOSE = 6;

// Largest number of commands lunket_register_command accepts per context.
inline constexpr int LUNKET_MAX_COMMANDS = 32;

// Hooks for every later allocation; a NULL record restores malloc/realloc/
// free. Call before lunket_new.
void lunket_set_malloc_hooks(const lunket_malloc_hooks* hooks);

// Creates a context; out of memory gives make_error(ERR_ENOMEM).
error_value lunket_new(lunket_context** out);
lunket_fd lunket_fdopen(int fd);

// Makes `ctx` a server on fds[0] (requests) and fds[1] (answers).
error_value lunket_init_pipe_server(lunket_context* ctx, const lunket_fd fds[2]);

// Text of the greeting line behind "OK " (default "Lunket server ready").
// The text is not copied: it must outlive the context.
void lunket_set_hello(lunket_context* ctx, const char* text);

// `name` is not copied: it must outlive the context. `help` is unused and may
// be NULL. Registering a name again replaces its handler. More than
// LUNKET_MAX_COMMANDS gives make_error(ERR_ENOMEM); a NULL or empty name or a
// NULL handler make_error(ERR_INV_VALUE). A registered command hides a
// built-in command of the same name (in any letter case).
error_value lunket_register_command(lunket_context* ctx, const char* name,
                                    lunket_command_handler handler, const char* help);
error_value lunket_register_option_handler(lunket_context* ctx, lunket_option_handler handler);
error_value lunket_register_reset_notify(lunket_context* ctx, lunket_reset_handler handler);

// 0: a caller is connected (the greeting has been sent);
// make_error(ERR_EOF): no further caller (a pipe server has exactly one);
// make_error(ERR_WRITE) when the greeting could not be written,
// make_error(ERR_INV_VALUE) before lunket_init_pipe_server.
error_value lunket_accept(lunket_context* ctx);

// Serves the connected caller until it ends the connection (end of input,
// BYE, or the force-close flag after an answer): 0. A failed read or write
// ends it with make_error(ERR_READ) or make_error(ERR_WRITE). Without a
// connected caller: make_error(ERR_INV_VALUE).
error_value lunket_process(lunket_context* ctx);

// Wipes and releases the context. NULL is ignored.
void lunket_release(lunket_context* ctx);

// Writes "S KEYWORD TEXT" ("S KEYWORD" for an empty or NULL text), cut to
// 1000 bytes, after any pending data. A NULL keyword is
// make_error(ERR_INV_VALUE).
error_value lunket_write_status(lunket_context* ctx, const char* keyword, const char* text);

// Writes the comment line "# TEXT", cut to 1000 bytes, after any pending
// data: a note for the caller's log that asks for no answer. A NULL context
// or text is make_error(ERR_INV_VALUE); a failed write make_error(ERR_WRITE).
error_value lunket_write_comment(lunket_context* ctx, const char* text);

// Queues `length` bytes as data, escaped into "D" lines of at most 1000
// bytes; a NULL buffer with length 0 writes what is pending (a NULL buffer
// with any other length is make_error(ERR_INV_VALUE)). A failed write gives
// make_error(ERR_WRITE), and so does every later write of the context.
error_value lunket_send_data(lunket_context* ctx, const void* buffer, std::size_t length);

void lunket_set_flag(lunket_context* ctx, int flag, int value);

// Asks the caller for data while a registered command is served: writes
// "INQUIRE KEYWORD ARGUMENT" (in the argument every control byte, blank,
// "%", "+" and DEL as "%XX"; no argument for length 0) and reads the
// caller's answer: "D" lines, unescaped into `data` (NUL-terminated, at
// most capacity - 1 bytes, `*length` of them), up to "END". Comment lines
// are skipped. Every read waits until `until` at most.
//
// 0 on "END"; make_error(ERR_CANCELED) on "CAN"; ERR_TIMEOUT when `until`
// passed first; ERR_TOO_LARGE when the data does not fit; ERR_LINE_TOO_LONG
// for an inquiry line over 1000 bytes (nothing sent) or an answer line over
// it; ERR_UNEXPECTED_COMMAND for any other line (it is dropped); ERR_READ
// when the input ended or failed; ERR_WRITE; ERR_INV_VALUE for a missing
// argument. On failure `data` is wiped and `*length` is 0.
//
// The request line being served is finished first: the handler's argument
// text is no longer valid after the call. An answer that was given up in
// its middle (time-out, too large, a line too long) is still read to its
// END or CAN when it comes, by the next inquiry or by the serving loop,
// and never served as requests. `data` may be in the secure pool; no
// answer byte is copied anywhere else but the wiped line buffer.
error_value lunket_inquire(lunket_context* ctx, const char* keyword, const void* argument,
                           std::size_t argument_length, const sys_deadline& until, char* data,
                           std::size_t capacity, std::size_t* length);
