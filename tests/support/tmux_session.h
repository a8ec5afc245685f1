// A real terminal for end-to-end tests: a tmux server of the test's own, one
// window of a given size without a status line, keys sent and the screen read
// back.
#pragma once

#include <chrono>
#include <string>

class TmuxSession {
 public:
  // Starts `command` (run by sh) in a new window of `columns` x `rows`.
  TmuxSession(const std::string& command, int columns, int rows);
  // Ends the server, and with it the window's processes (by their
  // terminal's hang-up); any of them still running a moment later is
  // killed, and the test fails naming it.
  ~TmuxSession();

  // Sends keys as tmux key names ("Enter", "Escape", "C-c") or literal text.
  void sendKeys(const std::string& keys);
  void sendText(const std::string& text);
  // The screen as text, one line per row; with `escapes`, colours included.
  std::string capture(bool escapes = false) const;
  // The rows that scrolled off the top, then the screen.
  std::string history() const;
  // A tmux format of the pane, such as "#{cursor_flag}" (1 while the cursor
  // is shown) or "#{wrap_flag}" (1 while autowrap is on).
  std::string format(const std::string& format) const;
  // Waits until the screen contains `text`; false after `timeout`.
  bool waitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::string tmux(const std::string& arguments) const;
  std::string socket_;
};

// Quotes `text` for sh.
std::string shellQuote(const std::string& text);
