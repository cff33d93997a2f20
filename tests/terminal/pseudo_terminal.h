// A real pseudo-terminal for the terminal dialog: the program opens its
// slave side by name (its "user's terminal"), the test types keys into the
// master side and reads what the program shows there.
//
// The test keeps the slave open too, so the terminal does not hang up when
// the program closes it, and so its modes can be read after each dialog.
#pragma once

#include <termios.h>

#include <string>

class pseudo_terminal {
 public:
  // Opens the pair with the usual modes of a fresh terminal (echo and
  // canonical input on).
  pseudo_terminal();
  ~pseudo_terminal();
  pseudo_terminal(const pseudo_terminal&) = delete;
  pseudo_terminal& operator=(const pseudo_terminal&) = delete;

  const std::string& path() const { return path_; }

  // Writes `keys` to the master side in one write, as a terminal sends them.
  void type(const std::string& keys);

  // Reads what the program shows until `text` is in it (or `timeout_ms`
  // passes); true when it is. Carriage returns are dropped from the screen.
  bool wait_for(const std::string& text, int timeout_ms = 10000);

  // Everything shown since the last clear(), after reading what is waiting.
  std::string screen();
  void clear();

  termios modes() const;

  // Sets the window size the terminal reports.
  void resize(int rows, int columns);

  // Ends the terminal: closes both sides, as when the user's window closes.
  void hang_up();

 private:
  void drain(int timeout_ms);

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string screen_;
};

// The parts of the modes that a dialog changes, equal before and after.
bool same_modes(const termios& a, const termios& b);
