// The server side of an inquiry: while a request is served, the server asks
// its caller for data with "INQUIRE KEYWORD [argument]" and reads the
// caller's "D" lines up to "END" (or "CAN"), within a deadline.
#include <cstring>

#include "lunket/lunket.h"
#include "lunket/lunket_context.h"
#include "secmem/wipe.h"
#include "sys/syscalls.h"

namespace lunket::internal {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// In the argument of an inquiry every control byte, the blank, "%" and "+"
// are escaped, so that the caller reads the same bytes whether it decodes
// "+" as a blank or not.
bool inquiry_escaped_byte(unsigned char byte) {
  return byte < 0x20 || byte == ' ' || byte == '%' || byte == '+' || byte == 0x7F;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_word(const char* line, const char* word) {
  const std::size_t length = std::strlen(word);
  return std::strncmp(line, word, length) == 0 && (line[length] == '\0' || line[length] == ' ');
}

// Builds "INQUIRE KEYWORD ARGUMENT" in ctx->out; false when it would not
// fit one line (nothing is then sent).
bool build_inquiry(lunket_context* ctx, const char* keyword, const unsigned char* argument,
                   std::size_t argument_length, std::size_t* length) {
  std::size_t at = 0;
  auto put = [ctx, &at](char c) {
    if (at >= WIRE_LINE_MAX) return false;
    ctx->out[at++] = c;
    return true;
  };
  for (const char* c = "INQUIRE "; *c != '\0'; ++c) put(*c);
  for (const char* c = keyword; *c != '\0'; ++c) {
    if (!put(*c)) return false;
  }
  if (argument_length > 0 && !put(' ')) return false;
  for (std::size_t i = 0; i < argument_length; ++i) {
    const unsigned char byte = argument[i];
    const bool fits = inquiry_escaped_byte(byte)
                          ? put('%') && put(HEX[byte >> 4]) && put(HEX[byte & 0x0F])
                          : put(static_cast<char>(byte));
    if (!fits) return false;
  }
  *length = at;
  return true;
}

// Writes ctx->out[0, length) and its LF, then wipes it.
error_value send_built(lunket_context* ctx, std::size_t length) {
  error_value result = 0;
  ctx->out[length] = '\n';
  if (ctx->write_failed || sys_write_all(ctx->out_fd, ctx->out, length + 1) != 0) {
    ctx->write_failed = true;
    result = make_error(ERR_WRITE);
  }
  secure_wipe(ctx->out, length + 1);
  return result;
}

// Appends the unescaped bytes of a "D" line's data; false when they do not
// fit `capacity` (one byte stays for the NUL).
bool append_data(const char* data, char* out, std::size_t capacity, std::size_t* length) {
  for (const char* p = data; *p != '\0'; ++p) {
    char byte = *p;
    if (byte == '%' && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
      byte = static_cast<char>(hex_value(p[1]) * 16 + hex_value(p[2]));
      p += 2;
    }
    if (*length + 1 >= capacity) return false;
    out[(*length)++] = byte;
  }
  out[*length] = '\0';
  return true;
}

// What one answer line does to the inquiry.
enum class answer_line { more, done, canceled, unexpected, too_much };

answer_line read_answer_line(const char* line, char* out, std::size_t capacity,
                             std::size_t* length) {
  if (line[0] == '#' || line[0] == '\0') return answer_line::more;
  if (line[0] == 'D' && (line[1] == ' ' || line[1] == '\0')) {
    if (line[1] == '\0') return answer_line::more;
    return append_data(line + 2, out, capacity, length) ? answer_line::more : answer_line::too_much;
  }
  if (is_word(line, "END")) return answer_line::done;
  if (is_word(line, "CAN")) return answer_line::canceled;
  return answer_line::unexpected;
}

// Reads answer lines into `out` until END or CAN; the line buffer then
// holds only what came behind them.
error_value read_answer(lunket_context* ctx, char* out, std::size_t capacity, std::size_t* length) {
  for (;;) {
    std::size_t line_length = 0;
    switch (next_line(ctx, &line_length)) {
      case line_status::ready:
        break;
      case line_status::too_long:
        // The rest of that line is dropped; the answer is not over yet.
        finish_line(ctx);
        return make_error(ERR_LINE_TOO_LONG);
      case line_status::timed_out:
        return make_error(ERR_TIMEOUT);
      case line_status::end:
      case line_status::read_failed:
        return make_error(ERR_READ);
    }
    const answer_line seen = read_answer_line(ctx->line, out, capacity, length);
    const line_status finished = finish_line(ctx);
    switch (seen) {
      case answer_line::more:
        if (finished != line_status::ready) return make_error(ERR_READ);
        continue;
      case answer_line::done:
        return 0;
      case answer_line::canceled:
        return make_error(ERR_CANCELED);
      case answer_line::unexpected:
        return make_error(ERR_UNEXPECTED_COMMAND);
      case answer_line::too_much:
        return make_error(ERR_TOO_LARGE);
    }
  }
}

// Whether the caller's answer has been read to its end (or the caller is
// gone), as opposed to a reader that gave up in its middle.
bool answer_finished(error_value result) {
  const std::uint32_t code = error_code(result);
  return code != ERR_TIMEOUT && code != ERR_LINE_TOO_LONG && code != ERR_TOO_LARGE;
}

}  // namespace

bool is_late_answer(lunket_context* ctx, const char* line) {
  if (ctx->late_answers == 0) return false;
  if (is_word(line, "END") || is_word(line, "CAN")) {
    --ctx->late_answers;
    return true;
  }
  return line[0] == 'D' && (line[1] == ' ' || line[1] == '\0');
}

}  // namespace lunket::internal

using namespace lunket::internal;

error_value lunket_inquire(lunket_context* ctx, const char* keyword, const void* argument,
                           std::size_t argument_length, const sys_deadline& until, char* data,
                           std::size_t capacity, std::size_t* length) {
  if (ctx == nullptr || !ctx->connected || keyword == nullptr || keyword[0] == '\0' ||
      data == nullptr || capacity == 0 || length == nullptr ||
      (argument == nullptr && argument_length != 0)) {
    return make_error(ERR_INV_VALUE);
  }
  *length = 0;
  data[0] = '\0';
  const error_value flushed = flush_data(ctx);
  if (flushed != 0) return flushed;

  // The request being served is done with its line: what the caller sends
  // now are answer lines, read from the front of the buffer.
  finish_line(ctx);

  std::size_t built = 0;
  if (!build_inquiry(ctx, keyword, static_cast<const unsigned char*>(argument), argument_length,
                     &built)) {
    secure_wipe(ctx->out, sizeof ctx->out);
    return make_error(ERR_LINE_TOO_LONG);
  }
  const error_value sent = send_built(ctx, built);
  if (sent != 0) return sent;

  ctx->read_until = &until;
  error_value result = 0;
  // Answers to inquiries that gave up earlier come first, in order.
  while (ctx->late_answers > 0) {
    result = read_answer(ctx, data, capacity, length);
    if (!answer_finished(result)) break;
    --ctx->late_answers;
    result = 0;
    secure_wipe(data, capacity);
    *length = 0;
  }
  if (result == 0) result = read_answer(ctx, data, capacity, length);
  ctx->read_until = nullptr;
  // A caller that has not finished this answer yet still will: its lines
  // must not be served as requests later.
  if (!answer_finished(result)) ++ctx->late_answers;
  if (result != 0) {
    secure_wipe(data, capacity);
    *length = 0;
  }
  return result;
}
