// The option-file reader: one call reads characters until a line yields a
// result (an option, an error or the end of the file). Blank lines,
// comments, skipped options and well-formed alias lines yield nothing and
// are passed over within the same call.
#include "argparse/option_file.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "argparse/argparse.h"
#include "argparse/ignore_list.h"
#include "argparse/parse_internal.h"

namespace {

// A keyword, and the start of a value, of up to 99 characters.
constexpr std::size_t FILE_KEYWORD_SIZE = 100;

// The unknown keyword a message names: the reader is gone when it is printed.
char unknown_keyword[FILE_KEYWORD_SIZE];
// Longer values move to a heap buffer of this size, grown in steps.
constexpr std::size_t FILE_VALUE_FIRST = 150;
constexpr std::size_t FILE_VALUE_STEP = 50;
// One name of an "ignore-invalid-option" line, up to 99 characters.
constexpr std::size_t FILE_WORD_SIZE = 100;

enum class reader_state { line_start, skip_line, keyword, before_value, value, error };

// What a line end or a character leads to.
enum class step { go_on, next_line, hand_back };

bool is_white(int c) {
  return c >= 0 && c < 128 && std::isspace(c) != 0;
}

bool needs_value(const option_spec& row) {
  return (row.spec_flags & ARG_TYPE_MASK) != ARG_NONE && (row.spec_flags & ARG_OPTIONAL) == 0;
}

class reader {
 public:
  reader(std::FILE* file, unsigned* line, parse_state& state, const option_spec* table)
      : file_(file), line_(line), state_(state), table_(table), terminator_(table) {
    while (terminator_->id != 0) ++terminator_;
  }
  ~reader() { std::free(value_buffer_); }
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  int run() {
    for (;;) {
      const int c = std::getc(file_);
      step next;
      if (c == '\n' || c == EOF) {
        if (c == '\n') ++*line_;
        next = end_of_line(c == EOF);
      } else {
        next = on_char(c);
      }
      if (next == step::hand_back) return state_.result_id;
      if (next == step::next_line) start_line();
    }
  }

 private:
  void start_line() {
    where_ = reader_state::line_start;
    length_ = 0;
    row_ = -1;
    alias_ = false;
  }

  step fail(int result_id) {
    state_.result_id = result_id;
    return step::hand_back;
  }

  // Keeps the unknown keyword and its nearest known name for the message,
  // which the next call prints, after this reader is gone.
  void note_unknown() {
    std::snprintf(unknown_keyword, sizeof unknown_keyword, "%s", keyword_);
    state_.unknown_keyword = unknown_keyword;
    state_.near_name = near_long_name(table_, keyword_);
  }

  int unknown_result() const {
    return (terminator_->spec_flags & SPEC_COMMANDS) != 0 ? OPT_ERR_UNKNOWN_COMMAND
                                                          : OPT_ERR_UNKNOWN;
  }

  bool skip_unknown() const { return (terminator_->spec_flags & SPEC_IGNORE) != 0; }

  int find_keyword() {
    keyword_[length_] = '\0';
    for (int i = 0; table_[i].id != 0; ++i) {
      if (table_[i].long_name != nullptr && std::strcmp(table_[i].long_name, keyword_) == 0) {
        return i;
      }
    }
    return -1;
  }

  step on_char(int c) {
    const char character = static_cast<char>(c);
    switch (where_) {
      case reader_state::line_start:
        if (is_white(c)) break;
        if (c == '#') {
          where_ = reader_state::skip_line;
          break;
        }
        keyword_[0] = character;
        length_ = 1;
        where_ = reader_state::keyword;
        break;
      case reader_state::keyword:
        if (is_white(c)) return keyword_complete();
        if (length_ == FILE_KEYWORD_SIZE - 1) {
          state_.result_id = OPT_ERR_KEYWORD_LONG;
          where_ = reader_state::error;
          break;
        }
        keyword_[length_++] = character;
        break;
      case reader_state::before_value:
        if (is_white(c)) break;
        length_ = 0;
        where_ = reader_state::value;
        [[fallthrough]];
      case reader_state::value:
        if (!append_value(character)) return fail(OPT_ERR_NO_MEMORY);
        break;
      case reader_state::skip_line:
      case reader_state::error:
        break;
    }
    return step::go_on;
  }

  // The keyword is followed by white space on the same line.
  step keyword_complete() {
    row_ = find_keyword();
    if (row_ >= 0) {
      state_.result_id = table_[row_].id;
      where_ = (table_[row_].spec_flags & SPEC_IGNORE) != 0 ? reader_state::skip_line
                                                            : reader_state::before_value;
      return step::go_on;
    }
    state_.result_id = 0;
    const bool is_alias = std::strcmp(keyword_, "alias") == 0;
    const bool is_list = std::strcmp(keyword_, "ignore-invalid-option") == 0;
    if (skip_unknown() || (!is_alias && !is_list && ignore_list_has(state_, keyword_))) {
      where_ = reader_state::skip_line;
    } else if (is_alias) {
      alias_ = true;
      where_ = reader_state::before_value;
    } else if (is_list) {
      if (!read_ignored_names()) return fail(OPT_ERR_NO_MEMORY);
      return step::next_line;
    } else {
      state_.result_id = unknown_result();
      note_unknown();
      where_ = reader_state::error;
    }
    return step::go_on;
  }

  // The rest of an "ignore-invalid-option" line, up to and including its
  // end. A name of 100 characters or more is dropped whole.
  bool read_ignored_names() {
    char word[FILE_WORD_SIZE];
    std::size_t length = 0;
    bool too_long = false;
    for (;;) {
      const int c = std::getc(file_);
      const bool line_end = c == '\n' || c == EOF;
      if (line_end || is_white(c)) {
        if (length > 0 && !too_long) {
          word[length] = '\0';
          if (!ignore_list_add(state_, word)) return false;
        }
        length = 0;
        too_long = false;
        if (!line_end) continue;
        ++*line_;
        return true;
      }
      if (too_long) continue;
      if (length == FILE_WORD_SIZE - 1) {
        too_long = true;
        continue;
      }
      word[length++] = static_cast<char>(c);
    }
  }

  bool append_value(char c) {
    if (value_buffer_ == nullptr) {
      if (length_ < FILE_KEYWORD_SIZE - 1) {
        keyword_[length_++] = c;
        return true;
      }
      value_buffer_ = static_cast<char*>(std::malloc(FILE_VALUE_FIRST));
      if (value_buffer_ == nullptr) return false;
      std::memcpy(value_buffer_, keyword_, length_);
      value_size_ = FILE_VALUE_FIRST;
    } else if (length_ + 1 >= value_size_) {
      // Keep room for this character and the terminating zero.
      char* bigger = static_cast<char*>(std::realloc(value_buffer_, value_size_ + FILE_VALUE_STEP));
      if (bigger == nullptr) {
        std::free(value_buffer_);
        value_buffer_ = nullptr;
        return false;
      }
      value_buffer_ = bigger;
      value_size_ += FILE_VALUE_STEP;
    }
    value_buffer_[length_++] = c;
    return true;
  }

  // The value as a zero-terminated malloc block the caller then owns.
  char* take_value() {
    char* text = value_buffer_;
    if (text == nullptr) {
      text = static_cast<char*>(std::malloc(length_ + 1));
      if (text == nullptr) return nullptr;
      std::memcpy(text, keyword_, length_);
    }
    text[length_] = '\0';
    value_buffer_ = nullptr;
    return text;
  }

  step end_of_line(bool at_eof) {
    switch (where_) {
      case reader_state::line_start:
      case reader_state::skip_line:
        if (!at_eof) return step::next_line;
        ignore_list_clear(state_);
        return fail(std::ferror(file_) != 0 ? OPT_ERR_READ : OPT_END);
      case reader_state::error:
        return step::hand_back;
      case reader_state::keyword:
        return keyword_alone();
      case reader_state::before_value:
        if (alias_ || needs_value(table_[row_])) return fail(OPT_ERR_VALUE_MISSING);
        state_.value_type = 0;
        return step::hand_back;
      case reader_state::value:
        return alias_ ? alias_definition() : value_complete();
    }
    return step::hand_back;
  }

  step keyword_alone() {
    row_ = find_keyword();
    if (row_ >= 0) {
      const option_spec& row_spec = table_[row_];
      state_.result_id = row_spec.id;
      if ((row_spec.spec_flags & SPEC_IGNORE) != 0) return step::next_line;
      if (needs_value(row_spec)) return fail(OPT_ERR_VALUE_MISSING);
      state_.value_type = 0;
      return step::hand_back;
    }
    state_.result_id = 0;
    if (skip_unknown() || std::strcmp(keyword_, "ignore-invalid-option") == 0 ||
        ignore_list_has(state_, keyword_)) {
      return step::next_line;
    }
    note_unknown();
    return fail(unknown_result());
  }

  step value_complete() {
    const option_spec& row_spec = table_[row_];
    if ((row_spec.spec_flags & ARG_TYPE_MASK) == ARG_NONE) return fail(OPT_ERR_VALUE_UNWANTED);
    char* text = take_value();
    if (text == nullptr) return fail(OPT_ERR_NO_MEMORY);
    strip_white(text);
    if (text[0] == '"') {
      const std::size_t length = std::strlen(text + 1);
      std::memmove(text, text + 1, length + 1);
      if (length > 0 && text[length - 1] == '"') text[length - 1] = '\0';
    }
    // Only a text value is handed out; a number has been taken out of it.
    if (convert_value(state_, row_spec.spec_flags, text) != 1) std::free(text);
    return step::hand_back;
  }

  // "alias NAME DEFINITION": checked, then passed over, since nothing keeps
  // aliases. Handing the line back would return the 0 left by the failed
  // keyword search, which a caller takes for the end of the file.
  step alias_definition() {
    char* text = take_value();
    if (text == nullptr) return fail(OPT_ERR_NO_MEMORY);
    char* cut = std::strpbrk(text, " \t");
    const bool well_formed = cut != nullptr && strip_white(cut + 1)[0] != '\0';
    std::free(text);
    if (!well_formed) return fail(OPT_ERR_ALIAS);
    return step::next_line;
  }

  std::FILE* file_;
  unsigned* line_;
  parse_state& state_;
  const option_spec* table_;
  const option_spec* terminator_;
  reader_state where_ = reader_state::line_start;
  char keyword_[FILE_KEYWORD_SIZE] = {};
  std::size_t length_ = 0;  // of the keyword, or of the value
  char* value_buffer_ = nullptr;
  std::size_t value_size_ = 0;
  int row_ = -1;
  bool alias_ = false;
};

}  // namespace

int parse_option_file(std::FILE* file, const char* file_name, unsigned* line, parse_state& state,
                      const option_spec* table) {
  if (file == nullptr) return arg_parse(state, table);
  prepare_or_report(state, file_name, line);
  reader r(file, line, state, table);
  return r.run();
}
