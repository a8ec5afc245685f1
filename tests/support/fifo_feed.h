// A FIFO that a test feeds to the program's standard input a piece at a
// time, so that the program stops to wait for input at a moment the test
// chooses: once it has taken every byte fed so far. A test then acts on the
// program at that certain moment instead of racing its speed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

class FifoFeed {
 public:
  // Makes the FIFO at `path` (in the scratch directory).
  explicit FifoFeed(std::string path);
  ~FifoFeed();
  FifoFeed(const FifoFeed&) = delete;
  FifoFeed& operator=(const FifoFeed&) = delete;

  // Opens the writing end once the program has opened the reading end;
  // false if that has not happened within 10 seconds.
  bool open();
  // Writes all of `bytes`, waiting while the FIFO is full.
  void feed(std::string_view bytes);
  // How many bytes fed are still in the FIFO, not yet read.
  size_t unread() const;
  // Waits until the program `pid` has read every byte fed and its main
  // thread is blocked waiting for more input; false after `limit`.
  bool waitUntilWaiting(pid_t pid,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Closes the writing end: the program then meets the end of its input.
  void close();

 private:
  std::string path_;
  int fd_ = -1;
};

// Whether the main thread of `pid` is in a system call that waits for input:
// a read of standard input, or a ppoll or pselect (the program's wait for
// input that also acts on signals; its drawing waits with a plain poll).
bool waitsForInput(pid_t pid);
