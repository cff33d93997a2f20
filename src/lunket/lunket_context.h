// The inside of a Lunket context, shared by the library's own files.
// Nothing outside src/lunket/ includes this header.
//
// Memory layout. A context is one block taken through the allocation hooks:
//
//     raw block  +--------------------------------------------------+
//                | 0..alignof-1 spare bytes, so that the record is   |
//                | properly aligned (pool blocks are 4-aligned only) |
//     record     +--------------------------------------------------+
//                | descriptors, hello text, command table, handlers, |
//                | flags                                             |
//                | line[1002]  request bytes: up to 1000 bytes, then |
//                |             CR and LF, or the first bytes of the  |
//                |             next line already read                |
//                | out[1002]   the one output line being built: at   |
//                |             most 1000 bytes, then LF              |
//                +--------------------------------------------------+
//
// The record keeps the raw pointer and the release hook it was allocated
// with, so lunket_release frees it the same way even if the hooks changed.
#pragma once

#include <cstddef>

#include "lunket/lunket.h"
#include "sys/deadline.h"

namespace lunket::internal {

// Longest line on the wire, without its LF.
inline constexpr std::size_t WIRE_LINE_MAX = 1000;
// 1000 bytes of a request, its CR and its LF.
inline constexpr std::size_t LINE_BUFFER_SIZE = WIRE_LINE_MAX + 2;
// 1000 bytes of an answer and its LF (one spare byte).
inline constexpr std::size_t OUT_BUFFER_SIZE = WIRE_LINE_MAX + 2;
// The error text in an ERR line is cut to this many characters.
inline constexpr std::size_t ERROR_TEXT_MAX = 50;

struct command_entry {
  const char* name;
  lunket_command_handler handler;
};

}  // namespace lunket::internal

struct lunket_context {
  void* raw_block;               // what the allocate hook returned
  std::size_t raw_size;          // bytes of that block
  void (*release_block)(void*);  // the matching release hook

  int in_fd;
  int out_fd;
  bool is_server;
  bool accepted;      // the one caller has been greeted (or greeting failed)
  bool connected;     // greeted and not yet served to its end
  bool force_close;   // flag 6
  bool write_failed;  // a write failed; nothing more goes out

  const char* hello;

  lunket::internal::command_entry commands[LUNKET_MAX_COMMANDS];
  int command_count;
  lunket_option_handler option_handler;
  lunket_reset_handler reset_handler;

  // Input: line[0, held) are bytes read and not yet consumed; the current
  // line ends at line[consumed - 1] (its LF). `discarding` is set when the
  // buffer filled without a LF: the rest of that line must still be dropped.
  char line[lunket::internal::LINE_BUFFER_SIZE];
  std::size_t held;
  std::size_t consumed;
  bool discarding;
  // While an inquiry reads the caller's answer, every read waits until
  // this deadline at most; NULL otherwise (reads then block).
  const sys_deadline* read_until;
  // Answers to inquiries that gave up before the caller's END or CAN: their
  // lines, when they come, are dropped instead of served as requests.
  int late_answers;

  // Output: out[0, data_len) is a pending "D ..." line; 0 when none.
  char out[lunket::internal::OUT_BUFFER_SIZE];
  std::size_t data_len;
};

namespace lunket::internal {

// Line reading (line_reader.cc).
enum class line_status { ready, too_long, end, read_failed, timed_out };

// Makes the next request line available: on `ready`, line[0, *length) is
// the line without CR/LF and line[*length] is NUL. On `too_long` the caller
// answers and then calls finish_line, which drops the rest of that line.
line_status next_line(lunket_context* ctx, std::size_t* length);

// Consumes the current line: moves the bytes behind it to the front and
// wipes the vacated tail (or reads and drops the rest of an over-long
// line). Returns ready, end or read_failed.
line_status finish_line(lunket_context* ctx);

// Whether the line just read belongs to an inquiry that gave up (see
// `late_answers`); such a line is dropped unanswered, and its END or CAN
// closes that inquiry.
bool is_late_answer(lunket_context* ctx, const char* line);

// Wipes every input and output byte and forgets them.
void wipe_buffers(lunket_context* ctx);

// Answers (answer.cc). Each returns 0 or make_error(ERR_WRITE); a failed
// write sets ctx->write_failed and later writes fail at once.
error_value write_ok(lunket_context* ctx, const char* text);
error_value write_err(lunket_context* ctx, error_value err);
error_value write_comment(lunket_context* ctx, const char* text);
error_value flush_data(lunket_context* ctx);
// OK for 0, else ERR; pending data first.
error_value write_final_answer(lunket_context* ctx, error_value err);

// OPTION splitting (option_split.cc). Splits `arg` in place; returns false
// for an empty key.
bool option_split(char* arg, char** key, char** value);

inline bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace lunket::internal
