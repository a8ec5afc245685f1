// A pseudo-terminal of a given size for tests: the test holds the master
// side, where it types keys and reads what was drawn; the code under test
// gets the slave side, in this process or in a child.
#pragma once

#include <string>

class PseudoTerminal {
 public:
  PseudoTerminal(int columns, int rows);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Closing the master hangs the terminal up.
  void closeMaster();
  void closeSlave();
  // A new window size; the test sends the SIGWINCH itself.
  void resize(int columns, int rows);

  // Waits up to `timeoutMs` for something to read on the master and appends
  // one read of it to `into`. Returns how many bytes came: 0 when nothing
  // came in time, -1 at the end (no slave open any more) or on an error.
  long readSome(std::string& into, int timeoutMs);
  // What there is to read, until nothing more has come for `quietMs`.
  std::string readUntilQuiet(int quietMs = 100);

  int master = -1;
  int slave = -1;
};
