/*
 * Opens a master and slave pair of a given size and reads the master with a time limit. Both
 * descriptors go to -1 when closed, so the destructor can follow an earlier close of either side.
 */
#include "support/pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>

namespace {

winsize windowOf(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  return size;
}

}  // namespace

PseudoTerminal::PseudoTerminal(int columns, int rows) {
  winsize size = windowOf(columns, rows);
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
}

PseudoTerminal::~PseudoTerminal() {
  closeMaster();
  closeSlave();
}

void PseudoTerminal::closeMaster() {
  if (master >= 0) ::close(master);
  master = -1;
}

void PseudoTerminal::closeSlave() {
  if (slave >= 0) ::close(slave);
  slave = -1;
}

void PseudoTerminal::resize(int columns, int rows) {
  const winsize size = windowOf(columns, rows);
  ::ioctl(master, TIOCSWINSZ, &size);
}

long PseudoTerminal::readSome(std::string& into, int timeoutMs) {
  pollfd p{master, POLLIN, 0};
  // A timeout and a failed poll both give 0 here, and -1 is left for the read below.
  if (::poll(&p, 1, timeoutMs) <= 0) return 0;
  char buffer[65536];
  const ssize_t n = ::read(master, buffer, sizeof buffer);
  // Once the last slave is closed, Linux fails this read with EIO rather than returning 0, so both
  // count as the end.
  if (n <= 0) return -1;
  into.append(buffer, static_cast<size_t>(n));
  return n;
}

std::string PseudoTerminal::readUntilQuiet(int quietMs) {
  std::string text;
  // The quiet time starts anew after each read, so the whole call can last much longer than
  // quietMs.
  while (readSome(text, quietMs) > 0) {
  }
  return text;
}
