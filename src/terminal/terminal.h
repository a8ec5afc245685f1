// The real terminal standing in for the text screen and keyboard: raw mode,
// drawing the screen model with ANSI/VT sequences, reading keys, and handing
// the terminal back around a stop of the process.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "terminal/clock.h"
#include "terminal/keys.h"
#include "terminal/renderer.h"
#include "terminal/screen.h"
#include "terminal/signals.h"

class Terminal : public Display, public KeySource, private SignalPoll {
 public:
  // Keys come from `inputFd`. The model is drawn on `outputFd` if it is a
  // terminal; otherwise on the terminal that `inputFd` is, if it is one, and
  // the final screen goes to `outputFd` as text. Messages go to `errorFd`.
  explicit Terminal(int inputFd = 0, int outputFd = 1, int errorFd = 2,
                    Clock& clock = steadyClock());
  // Restores the terminal as it was (start() undone) if finish() was not called.
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Prepares the terminal. If the terminal to draw on is smaller than
  // 80 x 24, prints the one error line, changes nothing and returns false.
  bool start();
  // Draws the final model, shows the cursor where the last output stopped
  // (on a fresh line after an ending signal), resets the colours and the
  // cursor's shape and restores the terminal settings exactly; writes the
  // final model as text where the output is not a terminal. Returns 0, or
  // the error (errno) of that text's write when it could not be written.
  int finish(const Screen& screen);
  // Gives the terminal back in a hurry, drawing nothing more of the model:
  // the terminal's modes and settings restored and the cursor on a fresh
  // line below the screen, for a message on standard error to follow.
  void abandon(const Screen& screen);

  // Display. Nothing is drawn before the first show(). After that a change
  // is drawn once the last drawing is kMinDrawInterval old, at a change or
  // at a poll (checkStop()), so that the terminal follows the model within
  // about that time, and is drawn at most that often. show() draws at once
  // unless keys are already waiting (a paste): then it counts as a change,
  // and the model is drawn before the program waits for more keys.
  void changed(const Screen& screen) override;
  void show(const Screen& screen) override;
  void beep() override;

  // KeySource. Waits for a key; an ending signal throws ProgramEnd. The end
  // of the input gives no key from nextKey(), and the throw from readKey().
  Key readKey() override;
  std::optional<Key> nextKey() override;
  void discardTypeAhead() override;

  static constexpr Clock::time_point::duration kMinDrawInterval = std::chrono::milliseconds(33);
  // How long an Esc from a terminal may stand alone before it counts as the
  // Esc key rather than the start of a sequence whose other bytes are still
  // on their way over a slow connection.
  static constexpr int kEscapeTimeoutMs = 150;

 private:
  struct WindowSize {
    int columns;
    int rows;
  };
  WindowSize windowSize() const;
  // SignalPoll: stops and continues, and drawing that is due.
  void poll() override;
  void actOnSignals();
  // The terminal as the user had it, before a stop; and taken again after.
  void handBack();
  void takeBack();
  bool enterRawMode();
  void restoreSettings();
  void noteChange(const Screen& screen);
  void drawIfDue();
  void draw(const Screen& screen);
  // Takes a window size change into the renderer; true if there was one.
  bool takeWindowChange();
  void send(const std::string& bytes);
  bool keyWaiting() const;
  bool inputReady() const;
  // Waits until the input can be read (true) or `timeoutMs` runs out
  // (false; -1 waits for good). Ending signals throw ProgramEnd; the model
  // is drawn first if it is not shown yet.
  bool waitForInput(int timeoutMs);
  void readInput();

  int inputFd_;
  int outputFd_;
  int errorFd_;
  Clock& clock_;
  bool inputIsTerminal_;
  bool outputIsTerminal_;
  int drawFd_ = -1;         // the terminal drawn on; -1 none
  bool ownDrawFd_ = false;  // opened here, closed by the destructor
  bool finished_ = false;
  bool drawing_ = false;  // there is a terminal to draw on, and it still takes our writes
  bool inputEnded_ = false;
  bool inputHungUp_ = false;  // the last wait reported a hang-up or an error
  bool rawMode_ = false;
  termios savedSettings_{};
  Renderer renderer_;
  KeyDecoder decoder_;
  const Screen* lastScreen_ = nullptr;  // the model, for drawing at a poll and redrawing
  bool shown_ = false;                  // show() has been called: changes may be drawn
  bool pending_ = false;                // the model (or a bell) has not been drawn yet
  Clock::time_point lastDraw_{};
};
