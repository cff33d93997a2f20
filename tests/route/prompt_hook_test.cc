// The prompt hook holds the Emacs dialog from the start.
#include <gtest/gtest.h>

#include "emacs/emacs_dialog.h"
#include "route/prompt_hook.h"

namespace route_test {
namespace {

int other_handler(prompt_request*) {
  return 0;
}

TEST(prompt_hook, holds_the_emacs_dialog_and_reports_it) {
  EXPECT_EQ(active_prompt_handler, &emacs_dialog);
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
