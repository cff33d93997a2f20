// Writing answers, status lines and data lines from the context's output
// buffer. A line is built in ctx->out, written with its LF and wiped.
#include <cstring>

#include "contract/percent_escape.h"
#include "lunket/lunket.h"
#include "lunket/lunket_context.h"
#include "secmem/wipe.h"
#include "sys/syscalls.h"

namespace lunket::internal {

namespace {

// Builds one line in ctx->out; appends past WIRE_LINE_MAX bytes are cut.
class line_builder {
 public:
  // The builder starts at the front of ctx->out, so no data line may be pending there; write_line
  // flushes before it makes one.
  explicit line_builder(lunket_context* ctx) : ctx_(ctx) {}

  void append(const char* text, std::size_t length) {
    // `length_` never passes WIRE_LINE_MAX, so this cannot wrap below zero. Text that does not fit
    // is cut without an error, and send_out then puts the LF at index WIRE_LINE_MAX at most, so
    // ctx->out needs room for that extra byte.
    const std::size_t room = WIRE_LINE_MAX - length_;
    if (length > room) length = room;
    std::memcpy(ctx_->out + length_, text, length);
    length_ += length;
  }
  void append(const char* text) { append(text, std::strlen(text)); }

  void append_decimal(std::uint32_t value) {
    // Ten digits hold the largest 32-bit value, 4294967295. They come out lowest first and are
    // turned round below; the do-while makes 0 give "0" and not an empty string.
    char digits[10];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char reversed[10];
    for (std::size_t i = 0; i < count; ++i) reversed[i] = digits[count - 1 - i];
    append(reversed, count);
  }

  std::size_t length() const { return length_; }

 private:
  lunket_context* ctx_;
  std::size_t length_ = 0;
};

// Writes out[0, length) and a LF, then wipes what was written.
error_value send_out(lunket_context* ctx, std::size_t length) {
  error_value result = 0;
  // A failed write may have left part of a line behind, so from then on nothing more is written on
  // this context. The buffer is wiped all the same.
  if (ctx->write_failed) {
    result = make_error(ERR_WRITE);
  } else {
    ctx->out[length] = '\n';
    if (sys_write_all(ctx->out_fd, ctx->out, length + 1) != 0) {
      ctx->write_failed = true;
      result = make_error(ERR_WRITE);
    }
  }
  secure_wipe(ctx->out, length + 1);
  return result;
}

// Flushes pending data, then writes what `build` put into the buffer.
template <typename Build>
error_value write_line(lunket_context* ctx, Build build) {
  // Pending data shares ctx->out with the new line and would be overwritten by it. Flushing first
  // also keeps data ahead of the OK or ERR that ends it.
  const error_value flushed = flush_data(ctx);
  if (flushed != 0) return flushed;
  line_builder line(ctx);
  build(line);
  return send_out(ctx, line.length());
}

}  // namespace

error_value flush_data(lunket_context* ctx) {
  if (ctx->data_len == 0) return 0;
  const std::size_t length = ctx->data_len;
  // Reset before the send, which wipes the buffer even on failure; a count left standing would
  // describe wiped bytes.
  ctx->data_len = 0;
  return send_out(ctx, length);
}

error_value write_ok(lunket_context* ctx, const char* text) {
  return write_line(ctx, [text](line_builder& line) {
    line.append("OK");
    if (text != nullptr && text[0] != '\0') {
      line.append(" ");
      line.append(text);
    }
  });
}

error_value write_err(lunket_context* ctx, error_value err) {
  return write_line(ctx, [err](line_builder& line) {
    const char* text = error_text(err);
    line.append("ERR ");
    // The whole value is sent, source bits included: 0x05000063 goes out as 83886179.
    line.append_decimal(err);
    line.append(" ");
    line.append(text, strnlen(text, ERROR_TEXT_MAX));
  });
}

error_value write_comment(lunket_context* ctx, const char* text) {
  return write_line(ctx, [text](line_builder& line) {
    line.append("# ");
    line.append(text);
  });
}

error_value write_final_answer(lunket_context* ctx, error_value err) {
  return err == 0 ? write_ok(ctx, nullptr) : write_err(ctx, err);
}

}  // namespace lunket::internal

using namespace lunket::internal;

error_value lunket_write_status(lunket_context* ctx, const char* keyword, const char* text) {
  if (ctx == nullptr || keyword == nullptr) return make_error(ERR_INV_VALUE);
  return write_line(ctx, [keyword, text](line_builder& line) {
    line.append("S ");
    line.append(keyword);
    if (text != nullptr && text[0] != '\0') {
      line.append(" ");
      line.append(text);
    }
  });
}

// Success does not mean the bytes are written: the last line stays pending in ctx->out until it is
// full, another line is written or a call with a null buffer flushes it.
error_value lunket_send_data(lunket_context* ctx, const void* buffer, std::size_t length) {
  if (ctx == nullptr) return make_error(ERR_INV_VALUE);
  if (buffer == nullptr) return length == 0 ? flush_data(ctx) : make_error(ERR_INV_VALUE);
  if (ctx->write_failed) return make_error(ERR_WRITE);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = bytes[i];
    const std::size_t width = percent_width(byte);
    // Tests the full width of the escaped byte, so an escape is never split across two lines.
    // After the flush `data_len` is 0, and the block below starts a new "D " line for this same
    // byte.
    if (ctx->data_len != 0 && ctx->data_len + width > WIRE_LINE_MAX) {
      const error_value flushed = flush_data(ctx);
      if (flushed != 0) return flushed;
    }
    if (ctx->data_len == 0) {
      ctx->out[0] = 'D';
      ctx->out[1] = ' ';
      ctx->data_len = 2;
    }
    ctx->data_len += percent_put(byte, ctx->out + ctx->data_len);
  }
  return 0;
}
