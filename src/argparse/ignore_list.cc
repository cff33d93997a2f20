/*
 * Keeps a set of names as a singly linked list headed by state.ignore_list. Adding searches first,
 * so no name is held twice, and copies the text, so the caller's buffer can be reused at once.
 */
#include "argparse/ignore_list.h"

#include <cstdlib>
#include <cstring>

bool ignore_list_has(const parse_state& state, const char* name) {
  for (const ignored_name* node = state.ignore_list; node != nullptr; node = node->next) {
    if (std::strcmp(node->name, name) == 0) return true;
  }
  return false;
}

bool ignore_list_add(parse_state& state, const char* name) {
  if (ignore_list_has(state, name)) return true;
  const std::size_t length = std::strlen(name);
  // The name lives in the same block, right behind the node.
  void* block = std::malloc(sizeof(ignored_name) + length + 1);
  if (block == nullptr) return false;
  auto* node = static_cast<ignored_name*>(block);
  node->name = static_cast<char*>(block) + sizeof(ignored_name);
  std::memcpy(node->name, name, length + 1);
  node->next = state.ignore_list;
  state.ignore_list = node;
  return true;
}

void ignore_list_clear(parse_state& state) {
  ignored_name* node = state.ignore_list;
  while (node != nullptr) {
    // Read before the free, which releases the name along with the node because both share one
    // block.
    ignored_name* next = node->next;
    std::free(node);
    node = next;
  }
  state.ignore_list = nullptr;
}
