// An open output file as a writer thread sees it: its descriptor and how it
// takes bytes, with nothing shared. The Files table owns the descriptor and
// keeps it open while a sink is in use; a sink never closes it and never
// reports: it returns the system's error, and the thread that owns the
// table turns that into the failure (Files::failWrite).
#pragma once

#include <cstddef>
#include <cstdint>

class OutputSink {
 public:
  // `stream`: written in order (a pipe, a terminal, /dev/null), so the
  // position is not used. `writable`: open for writing at all.
  OutputSink(int fd, bool stream, bool writable) : fd_(fd), stream_(stream), writable_(writable) {}

  // Whether an interrupted write should give up rather than go on.
  class Interruption {
   public:
    virtual bool givesUp() const = 0;

   protected:
    ~Interruption() = default;
  };
  // Gives up once an ending signal came: for a write on the thread that
  // acts on signals.
  static const Interruption& endingSignal();

  // Writes all `count` bytes at 1-based `position`. Returns 0, or the
  // error that stopped it: a short write goes on with the rest, and a write
  // that takes nothing without an error is a full medium (ENOSPC). A stream
  // is not written to once `interruption` gives up, and a stream's write
  // interrupted by a signal (EINTR) goes on unless it gives up then (EINTR
  // is returned): a pipe that takes nothing must not keep an ending signal
  // waiting. Only a signal that comes between that test and the write
  // itself is not seen (the writer thread is therefore interrupted again
  // and again).
  int write(int64_t position, const uint8_t* data, size_t count,
            const Interruption& interruption) const;

 private:
  int fd_;
  bool stream_;
  bool writable_;
};
