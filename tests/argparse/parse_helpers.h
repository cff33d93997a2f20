// Running arg_parse() over an argument vector and describing each result
// in one short text, so that test tables can list whole parses.
#pragma once

#include <string>
#include <vector>

#include "argparse/argparse.h"

// Writable copies of the elements, as the parser requires, plus the vector.
class arg_vector {
 public:
  explicit arg_vector(const std::vector<std::string>& elements);
  arg_vector(const arg_vector&) = delete;
  arg_vector& operator=(const arg_vector&) = delete;

  int argc;
  char** argv;
  // The element texts as they are now (to see that nothing was changed).
  std::vector<std::string> texts() const;

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// "'a'" or "300" for an option (with ":int=5", ":text=x", ... when it has a
// value), "plain:x", "err-2" (with ":text" for an unknown name), "end".
std::string describe_result(const parse_state& state);

struct parse_run {
  std::vector<std::string> results;  // up to and without the final "end"
  std::vector<std::string> rest;     // elements left after OPT_END
  std::uint32_t control = 0;         // control bits at the end
};

// Calls arg_parse() until OPT_END (at most 50 times).
parse_run parse_all(const option_spec* table, const std::vector<std::string>& elements,
                    std::uint32_t control);
