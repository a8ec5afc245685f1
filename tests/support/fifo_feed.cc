/*
 * Creates a FIFO, opens its writing end once a reader has arrived, and asks the kernel when that
 * reader has drained it and blocks again. The methods share fd_: open sets it, feed and unread
 * need it valid, and close resets it to -1, so the destructor may follow an explicit close.
 */
#include "support/fifo_feed.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "support/eventually.h"
#include "support/file_fixtures.h"

FifoFeed::FifoFeed(std::string path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
}

FifoFeed::~FifoFeed() { close(); }

bool FifoFeed::open() {
  // Without a reader a non-blocking open for writing fails (ENXIO).
  const bool opened = eventually([&] {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0;
  });
  // Cleared again so that a write to a full FIFO waits; left set, the write would fail with EAGAIN
  // and feed would throw.
  if (opened) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  return opened;
}

void FifoFeed::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to " + path_);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

size_t FifoFeed::unread() const {
  int count = 0;
  if (::ioctl(fd_, FIONREAD, &count) != 0) throw std::runtime_error("FIONREAD on " + path_);
  return static_cast<size_t>(count);
}

bool FifoFeed::waitUntilWaiting(pid_t pid, std::chrono::milliseconds limit) const {
  return eventually([&] { return unread() == 0 && waitsForInput(pid); }, limit);
}

void FifoFeed::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool waitsForInput(pid_t pid) {
  // The system call the thread is in: its number, then its arguments.
  std::istringstream in(processFile(pid, "task/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  std::string firstArgument;
  // For a thread that is not blocked the kernel writes a word here instead of a number, so the
  // parse fails.
  if (!(in >> number >> firstArgument)) return false;
  // Arguments are printed in hexadecimal: 0x0 is descriptor 0.
  if (number == SYS_read) return firstArgument == "0x0";
  return number == SYS_ppoll || number == SYS_pselect6;
}
