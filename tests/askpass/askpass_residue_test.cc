// The answer of an askpass question, caught in the act of leaving: the
// program's standard output is a pipe the test has filled, so its write of
// the answer blocks. While it is blocked the test reads, from the kernel's
// view of the process, which write it is (descriptor, buffer, length) and
// searches the process's memory for the passphrase. Then it drains the pipe,
// and the pool watch reports how the pool went back at exit.
//
// What must hold: the passphrase and its line feed leave in one write of
// exactly their length, straight from the secure pool; no other copy exists
// anywhere in the process's writable memory, not even of its escaped form;
// and the pool is overwritten before it is unmapped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "askpass_fixture.h"
#include "memory_scan.h"
#include "wire_forms.h"

namespace {

struct blocked_write {
  long number = -1;
  unsigned long fd = 0;
  unsigned long buffer = 0;
  unsigned long count = 0;
};

// The system call `pid` is blocked in, once it is a write to stdout.
bool wait_for_blocked_write(pid_t pid, blocked_write* call) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  for (int tries = 0; tries < 2000; ++tries) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    if (std::sscanf(text.c_str(), "%ld %lx %lx %lx", &call->number, &call->fd, &call->buffer,
                    &call->count) == 4 &&
        call->number == SYS_write && call->fd == 1) {
      return true;
    }
    usleep(10 * 1000);
  }
  return false;
}

// The mapping of `pid` that holds `address`: its start and end.
bool mapping_of(pid_t pid, unsigned long address, unsigned long* start, unsigned long* end) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (std::sscanf(line.c_str(), "%lx-%lx", start, end) == 2 && *start <= address &&
        address < *end) {
      return true;
    }
  }
  return false;
}

using AskpassResidue = askpass_session;

TEST_F(AskpassResidue, AnswerLeavesInOneWriteFromThePoolAndNowhereElse) {
  // Every check here reads the program's /proc entries.
  if (!may_read_non_dumpable()) {
    skip_for_non_dumpable("its system call, mappings and memory");
    return;
  }
  const std::string secret = "Pw-Askpass%Residue\rScan-7319";
  emacs->script("GETPIN", data_reply(escape_data(secret)));

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  // Fill the pipe, so that the program's write waits for the test.
  ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
  std::string filler;
  const std::string block(4096, 'f');
  for (;;) {
    const ssize_t put = write(out[1], block.data(), block.size());
    if (put < 0) break;
    filler.append(block, 0, static_cast<size_t>(put));
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);

  const std::string log = tmp.path() + "/watch";
  child_process::env_changes env = environment();
  // By name through LD_LIBRARY_PATH: LD_PRELOAD is split at blanks.
  env["LD_PRELOAD"] = VEILGATE_POOL_WATCH_NAME;
  env["LD_LIBRARY_PATH"] = VEILGATE_POOL_WATCH_DIR;
  env["VEILGATE_POOL_WATCH"] = log;
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  collected_run program({askpass_path(), "Passphrase:"}, env, "", out[1]);
  close(out[1]);

  blocked_write call;
  ASSERT_TRUE(wait_for_blocked_write(program.pid(), &call)) << "no write to stdout seen";
  EXPECT_EQ(call.count, secret.size() + 1) << "the answer and its line feed in one write";
  unsigned long start = 0, end = 0;
  ASSERT_TRUE(mapping_of(program.pid(), call.buffer, &start, &end));
  EXPECT_EQ(end - start, 16384u) << "the write's buffer is not in the secure pool";

  // Every trace of the passphrase, whole or as a 12-byte head or tail, raw
  // or escaped, is the one buffer being written.
  const std::string escaped = escape_data(secret);
  for (const std::string& needle :
       {secret, secret.substr(0, 12), secret.substr(secret.size() - 12), escaped,
        escaped.substr(0, 12), escaped.substr(escaped.size() - 12)}) {
    SCOPED_TRACE("looking for [" + needle + "]");
    for (const memory_hit& hit : scan_process_memory(program.pid(), needle)) {
      EXPECT_TRUE(hit.address >= call.buffer &&
                  hit.address + needle.size() <= call.buffer + call.count)
          << describe({hit});
    }
  }

  std::string received;
  char chunk[65536];
  for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    ASSERT_GT(got, 0);
    received.append(chunk, static_cast<size_t>(got));
  }
  close(out[0]);
  EXPECT_EQ(program.finish(), 0) << program.err;
  EXPECT_EQ(received, filler + secret + "\n");

  std::ifstream watch(log);
  std::stringstream text;
  text << watch.rdbuf();
  EXPECT_EQ(text.str(), "munmap 16384 0\n");
}

}  // namespace
