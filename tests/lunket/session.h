// Test harness: a Lunket pipe server on its own thread, driven by the test
// over two real pipes, plus the test commands it registers.
//
//   transcript t = run_session("NOP\nBYE\n");
//   EXPECT_EQ(t.output, "OK veilgate-emacs ready\nOK\nOK\n");
//
// The server thread creates the context with the current allocation hooks,
// registers what `configure` registers, accepts, processes, calls accept a
// second time, releases the context and closes its descriptors.
#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lunket/lunket.h"

struct server_options {
  void (*configure)(lunket_context* ctx) = nullptr;  // NULL: the test commands
  void (*before_release)(lunket_context* ctx) = nullptr;
  const char* hello = "veilgate-emacs ready";
};

struct transcript {
  std::string output;
  error_value accept_result = 1;
  error_value process_result = 1;
  error_value second_accept = 1;
};

class session {
 public:
  explicit session(server_options options = {});
  ~session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Writes all bytes to the server's input.
  void send(std::string_view bytes);
  // Ends the server's input (end of file).
  void close_input();
  // Closes the test's end of the server's output: later writes get EPIPE.
  void close_output();
  // One line with its LF; "" at end of output or after 10 s without one.
  std::string read_line();
  // Everything up to the end of the output (bounded by 10 s of silence).
  std::string read_all();
  // Waits for the server thread; the results below are valid afterwards.
  transcript finish();

 private:
  bool read_some();

  int to_server_ = -1;    // test writes requests here
  int from_server_ = -1;  // test reads answers here
  std::string pending_;
  std::thread server_;
  transcript result_;
  bool joined_ = false;
};

// Feeds `input` from a second thread, closes it, collects all output.
transcript run_session(std::string input, server_options options = {});

// What the test commands and handlers saw; reset before every test.
struct test_state {
  std::vector<std::string> args;  // arguments handed to SETDESC
  std::vector<std::pair<std::string, std::string>> options;
  int reset_calls = 0;
  error_value reset_result = 0;
  std::string data;       // what SENDBUF sends
  std::size_t chunk = 0;  // SENDBUF's bytes per lunket_send_data call; 0: all
};
extern test_state state;
void reset_test_state();

// Registers SETDESC, ECHO, STATUS, FAIL, GETPIN, SENDBUF, CLOSE, the option
// handler and the reset handler.
void register_test_commands(lunket_context* ctx);

// The error values of the library, as decimal numbers on the wire.
inline std::string err_line(error_value value, const char* text) {
  return "ERR " + std::to_string(value) + " " + text + "\n";
}
