/*
 * Loops over write(), moving past the bytes each call took; a full non-blocking descriptor makes
 * it wait in poll() with no time limit.
 */
#include "terminal/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/signals.h"

bool writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      if (stopRequested()) return false;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      // An interrupted poll() leaves revents at 0, so the loop tries write() again.
      if (::poll(&p, 1, -1) < 0 && (errno != EINTR || stopRequested())) return false;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        errno = EPIPE;
        return false;
      }
    } else {
      if (n == 0) errno = ENOSPC;
      return false;
    }
  }
  return true;
}
