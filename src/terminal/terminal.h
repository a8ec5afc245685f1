// The real terminal standing in for the text screen and keyboard: raw mode,
// drawing the screen model with ANSI/VT sequences, and reading keys.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "terminal/keys.h"
#include "terminal/screen.h"

class Terminal : public Display, public KeySource {
 public:
  Terminal(int inputFd = 0, int outputFd = 1);
  // Restores the terminal as it was (start() undone) if finish() was not called.
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Prepares the terminal. If standard output is a terminal smaller than
  // 80 x 24, prints the one error line, changes nothing and returns false.
  bool start();
  // Draws the final model (or, when output is not a terminal, writes it as
  // text), shows the cursor where the last output stopped, resets the
  // colours and restores the terminal settings exactly.
  void finish(const Screen& screen);

  // Display.
  void changed(const Screen& screen) override;
  void show(const Screen& screen) override;
  void beep() override;

  // KeySource. Waits for a key; an ending signal or the end of the input
  // throws ProgramEnd.
  Key readKey() override;
  void discardTypeAhead() override;

 private:
  // Implementation details are the terminal layer's own.
  struct Impl;
  Impl* impl_;
};
