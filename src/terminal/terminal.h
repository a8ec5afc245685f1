// The real terminal standing in for the text screen and keyboard: raw mode,
// drawing the screen model with ANSI/VT sequences, and reading keys.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "terminal/keys.h"
#include "terminal/renderer.h"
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
  struct WindowSize {
    int columns;
    int rows;
  };
  WindowSize windowSize() const;
  void enterRawMode();
  void restoreSettings();
  void draw(const Screen& screen);
  // Takes a window size change into the renderer; true if there was one.
  bool takeWindowChange();
  void send(const std::string& bytes);
  // Waits until the input can be read (true) or `timeoutMs` runs out
  // (false; -1 waits for good). Ending signals throw ProgramEnd.
  bool waitForInput(int timeoutMs);
  void readInput();

  int inputFd_;
  int outputFd_;
  bool inputIsTerminal_;
  bool outputIsTerminal_;
  bool finished_ = false;
  bool drawing_ = false;  // output is a terminal that still takes our writes
  bool inputEnded_ = false;
  bool inputHungUp_ = false;  // the last wait reported a hang-up or an error
  bool rawMode_ = false;
  termios savedSettings_{};
  Renderer renderer_;
  KeyDecoder decoder_;
  const Screen* lastScreen_ = nullptr;  // the model to redraw after a resize
  std::chrono::steady_clock::time_point nextDraw_{};
  int changesUntilClock_ = 0;  // changes still to come before the clock is read again
};
