#include "files/output_sink.h"

#include <unistd.h>

#include <cerrno>

#include "terminal/signals.h"

namespace {
class EndingSignalInterrupts : public OutputSink::Interruption {
 public:
  bool givesUp() const override { return stopRequested(); }
};
}  // namespace

const OutputSink::Interruption& OutputSink::endingSignal() {
  static const EndingSignalInterrupts interruption;
  return interruption;
}

int OutputSink::write(int64_t position, const uint8_t* data, size_t count,
                      const Interruption& interruption) const {
  if (!writable_) return EBADF;
  off_t offset = static_cast<off_t>(position - 1);
  while (count > 0) {
    // A signal that came before this write began cannot interrupt it.
    if (stream_ && interruption.givesUp()) return EINTR;
    // A stream takes the bytes in order: the writer writes each position once.
    const ssize_t taken = stream_ ? ::write(fd_, data, count) : pwrite(fd_, data, count, offset);
    if (taken > 0) {
      data += taken;
      count -= static_cast<size_t>(taken);
      offset += taken;
    } else if (taken < 0 && errno == EINTR) {
      if (stream_ && interruption.givesUp()) return EINTR;
    } else {
      return taken < 0 ? errno : ENOSPC;
    }
  }
  return 0;
}
