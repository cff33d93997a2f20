// The prompt hook holds the dialog route from the start.
#include <gtest/gtest.h>

#include "route/dialog_route.h"
#include "route/prompt_hook.h"

namespace route_test {
namespace {

int other_handler(prompt_request*) {
  return 0;
}

TEST(prompt_hook, holds_the_route_and_reports_it) {
  EXPECT_EQ(active_prompt_handler, &route_dialog);
  EXPECT_EQ(emacs_prompt_state(), 2);
}

TEST(prompt_hook, another_handler_reports_0) {
  const prompt_handler saved = active_prompt_handler;
  active_prompt_handler = other_handler;
  EXPECT_EQ(emacs_prompt_state(), 0);
  active_prompt_handler = saved;
}

}  // namespace
}  // namespace route_test
