/*
 * Runs a Lunket server on its own thread behind two pipes, while the test thread writes requests
 * into one and reads answers from the other. The test commands record what they receive in the
 * global `state`, which has no lock: reset it before a session starts and read it after finish()
 * has joined the thread. The same holds for the results that finish() returns. run_session wraps
 * the whole course and sends from a second thread, so that long input and long output cannot block
 * each other.
 */
#include "session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

test_state state;

namespace {
// As in the program: a caller that goes away makes writes fail with EPIPE.
const bool sigpipe_ignored = [] {
  // Runs during static initialisation, before any test. With the default action, one write to a
  // closed pipe would kill the whole test program.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();
}  // namespace

void reset_test_state() {
  state = test_state{};
}

namespace {

error_value on_setdesc(lunket_context*, char* line) {
  state.args.emplace_back(line);
  return 0;
}

error_value on_echo(lunket_context* ctx, char* line) {
  return lunket_send_data(ctx, line, std::strlen(line));
}

error_value on_status(lunket_context* ctx, char* line) {
  return lunket_write_status(ctx, "PROGRESS", line);
}

error_value on_fail(lunket_context*, char*) {
  return make_error(ERR_CANCELED);
}

error_value on_getpin(lunket_context* ctx, char*) {
  // The result is not looked at; the InjectedEpipe row for a status line still expects the session
  // to end with the write error.
  lunket_write_status(ctx, "PIN_REPEATED", "");
  static const char pin[] = "correct horse%battery";
  return lunket_send_data(ctx, pin, sizeof pin - 1);
}

error_value on_sendbuf(lunket_context* ctx, char*) {
  const std::string& data = state.data;
  // With chunk at 0 all data goes in one call. Empty data makes the step 0 too, but then the loop
  // body is never entered.
  const std::size_t step = state.chunk == 0 ? data.size() : state.chunk;
  for (std::size_t at = 0; at < data.size(); at += step) {
    const error_value err =
        lunket_send_data(ctx, data.data() + at, std::min(step, data.size() - at));
    if (err != 0) return err;
  }
  return 0;
}

error_value on_close(lunket_context* ctx, char* line) {
  // The flag ends the session only after the answer to this command, whether that is the OK or the
  // ERR, has gone out.
  lunket_set_flag(ctx, LUNKET_FLAG_FORCE_CLOSE, 1);
  return std::strcmp(line, "fail") == 0 ? make_error(ERR_FULLY_CANCELED) : 0;
}

error_value on_option(lunket_context*, const char* key, const char* value) {
  state.options.emplace_back(key, value);
  return std::strcmp(key, "bad") == 0 ? make_error(ERR_UNKNOWN_OPTION) : 0;
}

error_value on_reset(lunket_context*) {
  ++state.reset_calls;
  return state.reset_result;
}

// Setting the descriptor to -1 makes a second close harmless. finish() and the destructor both
// close the input, and the number may by then belong to another open file.
void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

}  // namespace

void register_test_commands(lunket_context* ctx) {
  lunket_register_command(ctx, "SETDESC", on_setdesc, nullptr);
  lunket_register_command(ctx, "ECHO", on_echo, nullptr);
  lunket_register_command(ctx, "STATUS", on_status, nullptr);
  lunket_register_command(ctx, "FAIL", on_fail, nullptr);
  lunket_register_command(ctx, "GETPIN", on_getpin, nullptr);
  lunket_register_command(ctx, "SENDBUF", on_sendbuf, nullptr);
  lunket_register_command(ctx, "CLOSE", on_close, nullptr);
  lunket_register_option_handler(ctx, on_option);
  lunket_register_reset_notify(ctx, on_reset);
}

session::session(server_options options) {
  int requests[2];
  int answers[2];
  if (pipe(requests) != 0 || pipe(answers) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  to_server_ = requests[1];
  from_server_ = answers[0];
  const int server_in = requests[0];
  const int server_out = answers[1];
  // `options` is copied because the parameter ends with the constructor. Of the session itself the
  // thread touches only result_.
  server_ = std::thread([this, options, server_in, server_out] {
    lunket_context* ctx = nullptr;
    if (lunket_new(&ctx) == 0) {
      lunket_set_hello(ctx, options.hello);
      const lunket_fd fds[2] = {lunket_fdopen(server_in), lunket_fdopen(server_out)};
      lunket_init_pipe_server(ctx, fds);
      (options.configure != nullptr ? options.configure : register_test_commands)(ctx);
      result_.accept_result = lunket_accept(ctx);
      // After a failed accept process_result keeps its initial 1, which is no result of
      // lunket_process.
      if (result_.accept_result == 0) result_.process_result = lunket_process(ctx);
      result_.second_accept = lunket_accept(ctx);
      if (options.before_release != nullptr) options.before_release(ctx);
      // Comes before the descriptors are closed, so when the test sees the end of the output the
      // context is already gone.
      lunket_release(ctx);
    }
    ::close(server_in);
    ::close(server_out);
  });
}

// Both ends are closed before the join: the server then gets an end of file or a failed write
// instead of waiting forever on a test that has stopped early.
session::~session() {
  close_fd(&to_server_);
  close_fd(&from_server_);
  if (!joined_ && server_.joinable()) server_.join();
}

void session::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(to_server_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // the server has gone; its transcript tells why
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void session::close_input() {
  close_fd(&to_server_);
}
void session::close_output() {
  close_fd(&from_server_);
}

bool session::read_some() {
  pollfd p = {from_server_, POLLIN, 0};
  // A closed pipe also wakes poll; the read below then returns 0 and the output ends without a
  // test failure. Only a timeout or a poll error counts as one.
  if (poll(&p, 1, 10000) <= 0) {
    ADD_FAILURE() << "no output from the server within 10 s";
    return false;
  }
  char chunk[4096];
  const ssize_t got = ::read(from_server_, chunk, sizeof chunk);
  if (got <= 0) return false;
  pending_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

// One read may bring several lines, so the surplus waits in pending_: from "OK\nS x\n" the first
// call returns "OK\n" and the next one "S x\n" without reading.
std::string session::read_line() {
  for (;;) {
    const std::size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf + 1);
      pending_.erase(0, lf + 1);
      return line;
    }
    if (!read_some()) return "";
  }
}

std::string session::read_all() {
  while (read_some()) {
  }
  std::string all;
  all.swap(pending_);
  return all;
}

// Closing the input lets a server that still waits for requests finish. A second call skips the
// join and returns the same results; `output` stays empty, as only run_session fills it.
transcript session::finish() {
  close_input();
  if (!joined_ && server_.joinable()) server_.join();
  joined_ = true;
  return result_;
}

transcript run_session(std::string input, server_options options) {
  session s(options);
  // Sending from this thread and reading afterwards could deadlock: with a large input both pipes
  // fill up, and each side waits for the other to read.
  std::thread writer([&s, &input] {
    s.send(input);
    s.close_input();
  });
  std::string output = s.read_all();
  // Must come before finish(), which closes the descriptor the writer uses. If the server has
  // gone, the write fails and send() returns, so the join ends.
  writer.join();
  transcript t = s.finish();
  t.output = std::move(output);
  return t;
}
