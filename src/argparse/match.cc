// Matching command-line elements against the option table.
//
// One call works on a cursor over copies of the caller's count, vector
// pointer and index; every way out writes them back, so the caller's view
// never lags behind what was consumed.
#include <cstdlib>
#include <cstring>

#include "argparse/argparse.h"
#include "argparse/help_output.h"
#include "argparse/parse_internal.h"

namespace {

struct cursor {
  parse_state& state;
  const option_spec* table;
  int count;
  char** vector;
  int index;

  void consume() {
    --count;
    ++vector;
    ++index;
  }

  // The element after the current one, or nullptr.
  char* next_element() const { return count > 1 ? vector[1] : nullptr; }

  int finish() {
    *state.count_ref = count;
    *state.vector_ref = vector;
    state.next_index = index;
    return state.result_id;
  }
};

bool has_type(const option_spec& row) {
  return (row.spec_flags & ARG_TYPE_MASK) != ARG_NONE;
}
bool is_optional(const option_spec& row) {
  return (row.spec_flags & ARG_OPTIONAL) != 0;
}

const option_spec& terminating_row(const option_spec* table) {
  while (table->id != 0) ++table;
  return *table;
}

int unknown_result(const option_spec* table) {
  return (terminating_row(table).spec_flags & SPEC_COMMANDS) != 0 ? OPT_ERR_UNKNOWN_COMMAND
                                                                  : OPT_ERR_UNKNOWN;
}

// Index of the first row whose long name is exactly `name`, or -1.
int find_exact(const option_spec* table, const char* name) {
  for (int i = 0; table[i].id != 0; ++i) {
    if (table[i].long_name != nullptr && std::strcmp(table[i].long_name, name) == 0) return i;
  }
  return -1;
}

// Index of the only row whose long name begins with `name`; -1 when there
// is none; -2 when there are several.
int find_abbreviation(const option_spec* table, const char* name) {
  const std::size_t length = std::strlen(name);
  int found = -1;
  for (int i = 0; table[i].id != 0; ++i) {
    if (table[i].long_name == nullptr || std::strncmp(table[i].long_name, name, length) != 0) {
      continue;
    }
    if (found >= 0) return -2;
    found = i;
  }
  return found;
}

// The value of an option whose value is the following element. Short
// options leave a following "-" alone to be the value; long ones do not.
void take_next_value(cursor& c, const option_spec& row, bool lone_dash_is_value) {
  char* next = c.next_element();
  if (next == nullptr) {
    if (is_optional(row)) {
      c.state.value_type = 0;
    } else {
      c.state.result_id = OPT_ERR_VALUE_MISSING;
    }
    return;
  }
  const bool looks_like_option = next[0] == '-' && (next[1] != '\0' || !lone_dash_is_value);
  if (looks_like_option && is_optional(row)) {
    c.state.value_type = 0;
    return;
  }
  convert_value(c.state, row.spec_flags, next);
  c.consume();
}

// Only reached when the table gave no match; the built-ins are compared
// with the whole text behind "--", so "--help=x" is no help request.
int run_builtin_or_fail(cursor& c, char* text, bool ambiguous) {
  if (std::strcmp(text, "help") == 0) print_help(c.table, c.state.control);
  if (std::strcmp(text, "version") == 0 && (c.state.control & CTL_NO_VERSION) == 0) {
    print_version();
    emit_exit(0);
  }
  if (std::strcmp(text, "warranty") == 0) print_warranty();
  if (std::strcmp(text, "dump-options") == 0) print_option_names(c.table);
  if (ambiguous) {
    c.state.result_id = OPT_ERR_AMBIGUOUS;
  } else {
    c.state.result_id = OPT_ERR_UNKNOWN;
    c.state.value.as_text = text;
  }
  c.consume();
  return c.finish();
}

// `text` is the element behind "--".
int match_long(cursor& c, char* text) {
  char* equals = std::strchr(text, '=');
  char* inline_value = nullptr;
  if (equals != nullptr) {
    *equals = '\0';
    inline_value = equals + 1;
  }
  int row = -1;
  if (text[0] != '\0' && c.table[0].id != 0) {
    row = find_exact(c.table, text);
    if (row < 0) row = find_abbreviation(c.table, text);
  }
  if (equals != nullptr) *equals = '=';
  if (row < 0) return run_builtin_or_fail(c, text, row == -2);

  const option_spec& row_spec = c.table[row];
  c.state.result_id = row_spec.id;
  if (inline_value != nullptr) {
    if (!has_type(row_spec)) {
      c.state.result_id = OPT_ERR_VALUE_UNWANTED;
    } else if (inline_value[0] == '\0') {
      if (is_optional(row_spec)) {
        c.state.value_type = 0;
      } else {
        c.state.result_id = OPT_ERR_VALUE_MISSING;
      }
    } else {
      convert_value(c.state, row_spec.spec_flags, inline_value);
    }
  } else if (!has_type(row_spec)) {
    c.state.value_type = 0;
  } else {
    take_next_value(c, row_spec, false);
  }
  c.consume();
  return c.finish();
}

int close_group(cursor& c) {
  c.state.group_pos = 0;
  c.consume();
  return c.finish();
}

// `element` is the current element, which begins with "-".
int match_short(cursor& c, char* element) {
  int position = c.state.group_pos;
  int row = -1;
  bool single_dash_long = false;
  if (position == 0) {
    position = 1;
    c.state.group_pos = 1;
    if ((c.state.control & CTL_SINGLE_DASH) != 0) {
      row = find_exact(c.table, element + 1);
      single_dash_long = row >= 0;
    }
  }
  const char character = element[position];
  if (row < 0) {
    // Ids are compared with the character as a signed byte, whatever the
    // signedness of char: bytes above 127 never match an id of 128..255.
    int wanted = static_cast<unsigned char>(character);
    if (wanted > 127) wanted -= 256;
    for (int i = 0; c.table[i].id != 0; ++i) {
      if (c.table[i].id == wanted) {
        row = i;
        break;
      }
    }
  }

  if (row < 0) {
    if (character == 'h' || character == '?') print_help(c.table, c.state.control);
    c.state.result_id = unknown_result(c.table);
    c.state.value.as_text = element + position;
    c.state.group_pos = position + 1;
  } else {
    const option_spec& row_spec = c.table[row];
    c.state.result_id = row_spec.id;
    if (!has_type(row_spec)) {
      c.state.value_type = 0;
      c.state.group_pos = position + 1;
    } else {
      if (element[position + 1] != '\0' && !single_dash_long) {
        convert_value(c.state, row_spec.spec_flags, element + position + 1);
      } else {
        take_next_value(c, row_spec, true);
      }
      return close_group(c);
    }
  }

  if (element[position + 1] == '\0' || single_dash_long) return close_group(c);
  return c.finish();  // the group goes on with the next call
}

int hand_back_plain(cursor& c, char* element) {
  c.state.result_id = OPT_PLAIN;
  c.state.value_type = 2;
  c.state.value.as_text = element;
  c.consume();
  return c.finish();
}

}  // namespace

int arg_parse(parse_state& state, const option_spec* table) {
  prepare_or_report(state, nullptr, nullptr);
  cursor c{state, table, *state.count_ref, *state.vector_ref, state.next_index};

  if (c.index == 0 && c.count != 0 && (state.control & CTL_NO_PROGRAM_NAME) == 0) c.consume();

  while (c.count != 0) {
    char* element = c.vector[0];
    state.current_arg = element;
    if (state.options_done != 0) {
      if ((state.control & CTL_REST_AS_ARGS) != 0) return hand_back_plain(c, element);
      break;
    }
    if (std::strcmp(element, "--") == 0) {
      state.group_pos = 0;
      if ((state.control & CTL_NO_END_MARK) != 0) return match_long(c, element + 2);
      state.options_done = 1;
      state.control |= CTL_END_MARK_SEEN;
      c.consume();
      continue;
    }
    if (element[0] == '-' && element[1] == '-') {
      state.group_pos = 0;
      return match_long(c, element + 2);
    }
    if ((element[0] == '-' && element[1] != '\0') || state.group_pos != 0) {
      return match_short(c, element);
    }
    if ((state.control & CTL_INTERLEAVED) != 0) return hand_back_plain(c, element);
    state.options_done = 1;
  }
  state.result_id = OPT_END;
  return c.finish();
}
