/*
 * Builds writable argument vectors for the parser and turns each parse result into a short text
 * that tests can compare. parse_all() ties the two together: it points a fresh state at an
 * arg_vector, calls the parser until the end, and then reads the remaining elements through the
 * count and vector that the parser has updated.
 */
#include "parse_helpers.h"

#include <cstdio>

// The pointers refer to the characters inside storage_, so they are taken only once it is
// complete, and it must not change size afterwards.
arg_vector::arg_vector(const std::vector<std::string>& elements) : storage_(elements) {
  for (auto& s : storage_) pointers_.push_back(s.data());
  // As in main(), a null pointer follows the last element and is not counted: two elements give
  // argc 2 and three pointers.
  pointers_.push_back(nullptr);
  argc = static_cast<int>(storage_.size());
  argv = pointers_.data();
}

std::vector<std::string> arg_vector::texts() const {
  return std::vector<std::string>(storage_.begin(), storage_.end());
}

std::string describe_result(const parse_state& state) {
  const int id = state.result_id;
  if (id == OPT_END) return "end";
  if (id == OPT_PLAIN) return std::string("plain:") + state.value.as_text;
  if (id < 0) {
    std::string text = "err" + std::to_string(id);
    // Only unknown names leave a text; other errors may leave a number.
    const bool names_text = id == OPT_ERR_UNKNOWN || id == OPT_ERR_UNKNOWN_COMMAND;
    // Appending a null pointer to a string is undefined, and unknown keywords from option files
    // come without a text.
    if (names_text && state.value.as_text != nullptr)
      text += std::string(":") + state.value.as_text;
    return text;
  }
  std::string text =
      id > 32 && id < 127 ? std::string("'") + static_cast<char>(id) + "'" : std::to_string(id);
  switch (state.value_type) {
    case 0:
      break;
    case ARG_INT:
      text += ":int=" + std::to_string(state.value.as_int);
      break;
    case ARG_LONG:
      text += ":long=" + std::to_string(state.value.as_long);
      break;
    case ARG_ULONG:
      text += ":ulong=" + std::to_string(state.value.as_ulong);
      break;
    case ARG_STRING:
      text += std::string(":text=") + state.value.as_text;
      break;
    default:
      text += ":type" + std::to_string(state.value_type) + "=" + state.value.as_text;
      break;
  }
  return text;
}

parse_run parse_all(const option_spec* table, const std::vector<std::string>& elements,
                    std::uint32_t control) {
  arg_vector args(elements);
  parse_state state{};
  state.count_ref = &args.argc;
  state.vector_ref = &args.argv;
  state.control = control;
  parse_run run;
  // The limit stops a parser that never ends.
  for (int calls = 0; calls < 50; ++calls) {
    if (arg_parse(state, table) == OPT_END) break;
    run.results.push_back(describe_result(state));
  }
  for (int i = 0; i < args.argc; ++i) run.rest.emplace_back(args.argv[i]);
  run.control = state.control;
  return run;
}
