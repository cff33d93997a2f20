// The allocation hooks: one block per context, whatever the session.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "session.h"

namespace {

// Plain variables are enough although the server thread changes them: the tests look at them only
// after that thread has been joined.
int allocations = 0;
int releases = 0;
void* last_block = nullptr;
void* released_block = nullptr;
bool fail_allocation = false;

// Hands out blocks that are only 4-byte aligned, like the secure pool.
void* counting_allocate(std::size_t size) {
  if (fail_allocation) return nullptr;
  ++allocations;
  // malloc returns at least 8-byte alignment on the usual platforms, so adding 4 gives an address
  // that is a multiple of 4 but not of 8, such as 0x14 from 0x10.
  auto* raw = static_cast<unsigned char*>(std::malloc(size + 4));
  last_block = raw + 4;
  return last_block;
}

void* counting_reallocate(void*, std::size_t) {
  ADD_FAILURE() << "the library never grows a block";
  return nullptr;
}

void counting_release(void* block) {
  ++releases;
  released_block = block;
  // Steps back over the 4 bytes added in counting_allocate; free() accepts only the pointer that
  // malloc returned.
  std::free(static_cast<unsigned char*>(block) - 4);
}

const lunket_malloc_hooks COUNTING = {counting_allocate, counting_reallocate, counting_release};

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_test_state();
    allocations = releases = 0;
    last_block = released_block = nullptr;
    fail_allocation = false;
    lunket_set_malloc_hooks(&COUNTING);
  }
  // The hooks are global to the library, so the defaults are put back for tests that do not use
  // this fixture.
  void TearDown() override { lunket_set_malloc_hooks(nullptr); }
};

// The input holds 400 short lines, one over-long line and a GETPIN, so an allocation made per
// line, per answer or for the discarded bytes would push the count above 1.
TEST_F(HooksTest, OneBlockPerContextAndNothingPerLine) {
  std::string input;
  for (int i = 0; i < 200; ++i) input += "ECHO secret " + std::to_string(i) + "\nOPTION a=b\n";
  input += std::string(5000, 'x') + "\nGETPIN\n";
  const transcript t = run_session(input);
  EXPECT_EQ(t.process_result, 0u);
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(released_block, last_block);
}

// The hooks change between creation and release. The block lies 4 bytes inside its malloc block,
// so it has to go back through counting_release and not to a plain free().
TEST_F(HooksTest, ReleasedWithTheHooksItWasMadeWith) {
  lunket_context* ctx = nullptr;
  ASSERT_EQ(lunket_new(&ctx), 0u);
  lunket_set_malloc_hooks(nullptr);
  lunket_release(ctx);
  EXPECT_EQ(releases, 1);
}

TEST_F(HooksTest, OutOfMemory) {
  fail_allocation = true;
  // Starts as a non-null address that is never followed, so the null check below proves that
  // lunket_new itself clears the pointer on failure.
  lunket_context* ctx = reinterpret_cast<lunket_context*>(&allocations);
  EXPECT_EQ(lunket_new(&ctx), make_error(ERR_ENOMEM));
  EXPECT_EQ(ctx, nullptr);
}

TEST_F(HooksTest, DefaultHooksWork) {
  lunket_set_malloc_hooks(nullptr);
  const transcript t = run_session("NOP\n");
  EXPECT_EQ(t.output, "OK veilgate-emacs ready\nOK\n");
  EXPECT_EQ(allocations, 0);
}

error_value on_nothing(lunket_context*, char*) {
  return 0;
}

TEST(Registration, LimitAndMisuse) {
  lunket_context* ctx = nullptr;
  ASSERT_EQ(lunket_new(&ctx), 0u);
  static char names[LUNKET_MAX_COMMANDS + 1][8];
  for (int i = 0; i < LUNKET_MAX_COMMANDS; ++i) {
    std::snprintf(names[i], sizeof names[i], "C%d", i);
    EXPECT_EQ(lunket_register_command(ctx, names[i], on_nothing, nullptr), 0u);
  }
  EXPECT_EQ(lunket_register_command(ctx, "C0", on_nothing, nullptr), 0u);  // replaces
  EXPECT_EQ(lunket_register_command(ctx, "ONE_TOO_MANY", on_nothing, nullptr),
            make_error(ERR_ENOMEM));
  EXPECT_NE(lunket_register_command(ctx, nullptr, on_nothing, nullptr), 0u);
  EXPECT_NE(lunket_register_command(ctx, "X", nullptr, nullptr), 0u);
  EXPECT_EQ(lunket_accept(ctx), make_error(ERR_INV_VALUE));  // not a server yet
  EXPECT_NE(lunket_process(ctx), 0u);                        // no caller
  EXPECT_NE(lunket_send_data(ctx, nullptr, 3), 0u);
  EXPECT_NE(lunket_write_status(ctx, nullptr, "x"), 0u);
  lunket_release(ctx);
  lunket_release(nullptr);
  EXPECT_NE(lunket_new(nullptr), 0u);
}

}  // namespace
