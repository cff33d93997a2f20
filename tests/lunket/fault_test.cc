// Faults injected through the system-call seam; the real library code runs
// against them.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "session.h"
#include "sys/syscalls.h"

namespace {

const std::string GREETING = "OK veilgate-emacs ready\n";
// The ECHO argument is 1500 / 3 = 500 bytes, the same 500 that SESSION_OUT expects back, so the
// two must change together.
const std::string SESSION_IN = "OPTION a=b\nGETPIN\nECHO " + std::string(1500 / 3, 'e') + "\nBYE\n";
const std::string SESSION_OUT = GREETING + "OK\nS PIN_REPEATED\nD correct horse%25battery\nOK\n" +
                                "D " + std::string(500, 'e') + "\nOK\nOK\n";

// Counted on the server thread and reset on the test thread, hence atomic. Read and write faults
// share this one counter, so the alternation stays exact only while a session installs a single
// counting function.
std::atomic<int> calls{0};
std::atomic<int> fail_after{0};  // calls that succeed before the fault

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_test_state();
    calls = 0;
    fail_after = 0;
  }
  // Some tests end with their fault still installed; this puts the real calls back before the next
  // one.
  void TearDown() override { sys = sys_real; }
};

ssize_t read_with_eintr(int fd, void* buf, size_t count) {
  // Calls 0, 2 and 4 fail while 1, 3 and 5 go through, so a caller that retries on EINTR gets on
  // at its second try.
  if (calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return sys_real.read(fd, buf, count);
}

ssize_t read_bytewise(int fd, void* buf, size_t count) {
  return sys_real.read(fd, buf, count < 1 ? count : 1);
}

ssize_t write_with_eintr(int fd, const void* buf, size_t count) {
  if (calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return sys_real.write(fd, buf, count);
}

// Passes on 3 bytes at most and returns the short count, so the caller has to resume where the
// write stopped: a 24-byte line takes eight calls.
ssize_t write_short(int fd, const void* buf, size_t count) {
  return sys_real.write(fd, buf, count < 3 ? count : 3);
}

ssize_t write_epipe_later(int fd, const void* buf, size_t count) {
  // The old value is compared: with fail_after at 2, calls 0 and 1 succeed and the third fails, as
  // does each one after it.
  if (calls++ >= fail_after) {
    errno = EPIPE;
    return -1;
  }
  return sys_real.write(fd, buf, count);
}

ssize_t read_eio_later(int fd, void* buf, size_t count) {
  if (calls++ >= fail_after) {
    errno = EIO;
    return -1;
  }
  return sys_real.read(fd, buf, count);
}

TEST_F(FaultTest, InterruptedAndShortTransfersChangeNothing) {
  struct row {
    const char* name;
    decltype(syscall_table::read) read;
    decltype(syscall_table::write) write;
  };
  const row rows[] = {
      {"EINTR on every other read", read_with_eintr, sys_real.write},
      {"one byte per read", read_bytewise, sys_real.write},
      {"EINTR on every other write", sys_real.read, write_with_eintr},
      {"at most 3 bytes per write", sys_real.read, write_short},
      {"both", read_with_eintr, write_short},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    calls = 0;
    sys.read = r.read;
    sys.write = r.write;
    const transcript t = run_session(SESSION_IN);
    // run_session has joined its server thread by now, so the table is not changed under running
    // library code. The harness calls ::read and ::write directly and never meets the faults.
    sys = sys_real;
    EXPECT_EQ(t.output, SESSION_OUT);
    EXPECT_EQ(t.process_result, 0u);
  }
}

TEST_F(FaultTest, InjectedEpipe) {
  struct row {
    const char* name;
    int good_writes;
    std::string input;
    std::string output;
    error_value result = make_error(ERR_WRITE);
  };
  const row rows[] = {
      {"on an answer", 1, "NOP\nNOP\n", GREETING},
      {"on a later answer", 2, "NOP\nNOP\nNOP\n", GREETING + "OK\n"},
      {"on a status line", 1, "GETPIN\nNOP\n", GREETING},
      {"on a data line", 2, "GETPIN\nNOP\n", GREETING + "S PIN_REPEATED\n"},
      {"on the final answer after data", 3, "GETPIN\nNOP\n",
       GREETING + "S PIN_REPEATED\nD correct horse%25battery\n"},
      // The caller may close its end before reading the OK to its BYE: the
      // normal end it asked for, not a failure.
      {"on the answer to BYE", 1, "BYE\n", GREETING, 0},
      {"on an answer before BYE", 1, "NOP\nBYE\n", GREETING},
      {"on a line-too-long answer", 1, std::string(2000, 'x') + "\nNOP\n", GREETING},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    calls = 0;
    fail_after = r.good_writes;
    sys.write = write_epipe_later;
    const transcript t = run_session(r.input);
    sys = sys_real;
    EXPECT_EQ(t.output, r.output);
    EXPECT_EQ(t.accept_result, 0u);
    EXPECT_EQ(t.process_result, r.result);
    if (r.result != 0) {
      EXPECT_EQ(t.process_result, 83886351u);
    }
    EXPECT_EQ(t.second_accept, make_error(ERR_EOF));
  }
}

TEST_F(FaultTest, EpipeOnGreeting) {
  sys.write = write_epipe_later;
  const transcript t = run_session("NOP\n");
  EXPECT_EQ(t.output, "");
  EXPECT_EQ(t.accept_result, make_error(ERR_WRITE));
  EXPECT_EQ(t.second_accept, make_error(ERR_EOF));
}

TEST_F(FaultTest, CallerGoneGivesRealEpipe) {
  session s;
  EXPECT_EQ(s.read_line(), GREETING);
  s.close_output();
  s.send("NOP\nNOP\n");
  const transcript t = s.finish();
  EXPECT_EQ(t.process_result, make_error(ERR_WRITE));
  EXPECT_EQ(t.second_accept, make_error(ERR_EOF));
}

TEST_F(FaultTest, SendDataReportsWriteError) {
  // The handler's lunket_send_data fails; the handler returns that value and
  // the session ends with the write error.
  state.data = std::string(3000, 'd');
  calls = 0;
  // Only the greeting gets through. At 998 data bytes a line, 3000 bytes need four lines, so the
  // library has to write while the handler is still sending.
  fail_after = 1;
  sys.write = write_epipe_later;
  const transcript t = run_session("SENDBUF\nNOP\n");
  EXPECT_EQ(t.output, GREETING);
  EXPECT_EQ(t.process_result, make_error(ERR_WRITE));
}

TEST_F(FaultTest, ReadFailure) {
  struct row {
    const char* name;
    int good_reads;
    std::string input;
    std::string output;
  };
  const row rows[] = {
      {"first read", 0, "NOP\n", GREETING},
      {"after a line", 1, "NOP\n", GREETING + "OK\n"},
      {"while discarding an over-long line", 1, std::string(1500, 'x'),
       GREETING + "ERR 83886343 Line too long\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    calls = 0;
    fail_after = r.good_reads;
    sys.read = read_eio_later;
    session s;
    EXPECT_EQ(s.read_line(), GREETING);
    s.send(r.input);
    const std::string rest = s.read_all();
    const transcript t = s.finish();
    sys = sys_real;
    EXPECT_EQ(GREETING + rest, r.output);
    EXPECT_EQ(t.process_result, make_error(ERR_READ));
    EXPECT_EQ(t.process_result, 83886350u);
    EXPECT_EQ(t.second_accept, make_error(ERR_EOF));
  }
}

}  // namespace
