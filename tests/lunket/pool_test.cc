// The library on the real secure pool: what it takes, and what it leaves.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "secmem/pool_state.h"
#include "secmem/secure_pool.h"
#include "session.h"

namespace {

// Holds no '%', CR, LF, blank or '=', so neither data escaping nor the OPTION split changes it and
// a plain byte search can find it.
const char MARKER[] = "Tr0ub4dor&3-secret-marker";

bool pool_holds(const char* text) {
  // Searches the whole pool, free blocks included, so bytes left behind in a released block are
  // found as well.
  return memmem(secure_pool.pool_base, secure_pool.pool_size, text, std::strlen(text)) != nullptr;
}

class PoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    secure_pool_init(1);
    static const lunket_malloc_hooks hooks = {secure_alloc, secure_realloc, secure_free};
    lunket_set_malloc_hooks(&hooks);
  }
  void SetUp() override { reset_test_state(); }
};

TEST_F(PoolTest, ContextAndPassphraseBuffersFitWithRoomToSpare) {
  ASSERT_EQ(secure_pool.pool_size, 16384u);
  lunket_context* ctx = nullptr;
  ASSERT_EQ(lunket_new(&ctx), 0u);
  void* pin = secure_alloc(2048);
  void* answer = secure_alloc(1002);
  EXPECT_NE(pin, nullptr);
  EXPECT_NE(answer, nullptr);
  // Measured while the context and both buffers are allocated; at least half of the 16384 bytes
  // must still be free.
  const std::uint32_t left = secure_pool.pool_size - secure_pool.pool_used;
  EXPECT_GE(left, 8192u) << "pool used: " << secure_pool.pool_used;
  secure_free(answer);
  secure_free(pin);
  lunket_release(ctx);
}

// Fails the request when the marker is anywhere in the pool.
error_value on_check(lunket_context*, char*) {
  // Runs on the server thread between two requests. The CHECK line does not hold the marker
  // itself, so a hit comes from an earlier exchange, and it turns the OK into an ERR.
  return pool_holds(MARKER) ? make_error(ERR_GENERAL) : 0;
}

error_value on_send_marker(lunket_context* ctx, char*) {
  char data[64];
  // Puts a '%' before the marker and an LF after it, so that both ends pass through the escaping
  // and come out as %25 and %0A.
  std::snprintf(data, sizeof data, "%%%s\n", MARKER);
  const error_value err = lunket_send_data(ctx, data, std::strlen(data));
  std::memset(data, 0, sizeof data);
  return err;
}

// Starts as true so that the test also fails if before_release never runs. It is a global because
// the hook is a plain function pointer and its lambda cannot capture.
bool marker_seen_before_release = true;

TEST_F(PoolTest, NoRequestOrDataBytesAreLeftInThePool) {
  server_options options;
  options.configure = [](lunket_context* ctx) {
    register_test_commands(ctx);
    lunket_register_command(ctx, "CHECK", on_check, nullptr);
    lunket_register_command(ctx, "SENDMARKER", on_send_marker, nullptr);
  };
  options.before_release = [](lunket_context*) { marker_seen_before_release = pool_holds(MARKER); };

  const std::string m = MARKER;
  // Each pair is a request and its full answer. In the over-long line the marker takes bytes 600
  // to 624, inside the first 1000, so it cannot be missed merely by lying past the limit.
  const std::string exchanges[][2] = {
      {"SETDESC " + m + "\n", "OK\n"},
      {"OPTION pin=" + m + "\n", "OK\n"},
      {"# " + m + "\n", ""},
      {"UNKNOWN " + m + "\n", "ERR 83886355 Unknown command\n"},
      {std::string("SETDESC \0", 9) + m + "\n", "ERR 83886356 Syntax error\n"},
      {"ECHO " + m + "\n", "D " + m + "\nOK\n"},
      {"SENDMARKER\n", "D %25" + m + "%0A\nOK\n"},
      {"STATUS " + m + "\n", "S PROGRESS " + m + "\nOK\n"},
      {std::string(600, 'x') + m + std::string(600, 'y') + "\n", "ERR 83886343 Line too long\n"},
  };
  session s(options);
  EXPECT_EQ(s.read_line(), "OK veilgate-emacs ready\n");
  for (const auto& exchange : exchanges) {
    SCOPED_TRACE(exchange[0].substr(0, 40));
    s.send(exchange[0]);
    std::string answer;
    // Reads until the expected size is reached. A comment expects no bytes, so nothing is read for
    // it; an empty line means end of output or timeout and ends the loop.
    while (answer.size() < exchange[1].size()) {
      const std::string line = s.read_line();
      if (line.empty()) break;
      answer += line;
    }
    EXPECT_EQ(answer, exchange[1]);
    // Each line and each answer is wiped before the next line is served.
    s.send("CHECK\n");
    EXPECT_EQ(s.read_line(), "OK\n");
  }
  s.send("SETDESC " + m);  // a partial last line, dropped at end of input
  const transcript t = s.finish();
  EXPECT_EQ(t.process_result, 0u);
  EXPECT_FALSE(marker_seen_before_release);
  // The server thread has released the context by now, so this looks for the marker in the freed
  // memory.
  EXPECT_FALSE(pool_holds(MARKER));
}

}  // namespace
