// The real program on a pseudo-terminal of the test's own, 80 x 25: it leads
// a session of its own with that terminal as its controlling terminal, as
// under a terminal emulator. The test types keys, reads what the program
// draws, and can close the terminal under it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/pseudo_terminal.h"

class PtyProgram {
 public:
  // Starts the program, without arguments, in the current directory.
  PtyProgram();
  // Starts it with `arguments`; standard input from `inputFd` instead of the
  // terminal when it is not -1, standard error to a new file `errorFile`
  // instead of the terminal when it is not empty. Without `controlling` the
  // terminal is its standard streams only, not its controlling terminal (its
  // hang-up then sends it no SIGHUP).
  explicit PtyProgram(const std::vector<std::string>& arguments, int inputFd = -1,
                      const std::string& errorFile = "", bool controlling = true);
  // Kills the program if it is still running (not seen to end by
  // waitForEnd), and fails the test naming it.
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  void send(const std::string& keys);
  pid_t pid() const { return pid_; }
  // Reads what the program draws until `text` has come; false after 10 s.
  // The drawing moves the cursor over blanks, so `text` is best one word.
  bool waitFor(const std::string& text);
  // Reads what is there to read, for at most `ms` milliseconds.
  void drain(int ms);
  // Everything read so far.
  const std::string& drawn() const { return drawn_; }
  // Closes the test's side: the terminal hangs up.
  void closeTerminal();
  // Whether the program has ended within `limit` (longer under the
  // sanitizers), and its exit status as a shell gives it (128 + N when
  // signal N ended it).
  std::optional<int> waitForEnd(std::chrono::milliseconds limit);

 private:
  PseudoTerminal terminal_{80, 25};
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string drawn_;
};
