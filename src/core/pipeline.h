// How an extraction moves its bytes: with a helper thread that writes the
// output behind the decoding and decoding workers beside it, or all in the
// one thread; and in pieces of which sizes. main uses the defaults, within
// the threads the command line's -T allows; tests turn the threads off, or
// make the pieces small so that a file of a few kilobytes goes through
// every hand-over.
#pragma once

#include <cstddef>
#include <cstdint>

struct Pipeline {
  // A helper thread writes the output behind the decoding.
  bool writerThread = true;
  // Bytes of the encoded file read at once.
  size_t readAhead = size_t{1} << 20;
  // Decoded bytes handed to the file services at once, at most; a piece
  // also ends where the progress line changes. Handing the writer thread
  // pieces of 64 KiB was measured to cost more than it saved (waking a
  // thread is not free); pieces of several hundred KiB and more pay.
  size_t piece = size_t{1} << 20;
  // The writer thread writes files declared this large or larger; smaller
  // ones take less time to write than a thread takes to start.
  int64_t threadFrom = int64_t{1} << 20;
  // Decoding on several processors (core/threads/decode_workers.h): at most this
  // many worker threads, one fewer than the processors the program may use
  // (none on one), for files declared this large or larger, in chunks of
  // this many encoded bytes. Only for an encoded file that may be read at
  // any position on other threads. More than
  // six were measured to gain nothing even where the decoding is slowest
  // (1-byte blocks: 8 took 0.98 to 1.13 times the time of 6, for 1.09 to
  // 1.15 times the processor time).
  int workers = 6;
  int64_t workersFrom = int64_t{4} << 20;
  size_t workChunk = size_t{1} << 20;
  // The workers start once the decoding alone has taken this many bytes of
  // the encoded file, and then only as many as the layout of its blocks asks
  // for (workersForLayout). With workersByLayout false they start there
  // whatever the layout, all of them (the tests, so that they run every
  // time).
  int64_t workersAfter = int64_t{2} << 20;
  bool workersByLayout = true;
};

// Everything in the one thread, as the tests use it beside the threads.
inline constexpr Pipeline kOneThread{.writerThread = false, .workers = 0};

// `pipeline` within `threads` threads, the main one included, as -T asks:
// 0 leaves it as it is; 1 is everything in the one thread; 2 the writer
// thread beside it, no other; more, the writer and at most `threads` - 2
// decoding workers (never more than `pipeline` has). The sizes stay.
Pipeline pipelineForThreads(int threads, const Pipeline& pipeline);

// How many decoding workers pay, at most `most`, where `read` bytes of the
// encoded file decoded to `decoded` bytes. The more encoded bytes there are
// to each decoded one (shorter blocks, more text between them), the longer
// the decoding takes beside the writing of the same output, and the more
// workers it takes to keep up with the writing: one more than the whole
// encoded bytes to each decoded one. Workers past those only slow the
// writing (they share the memory's bandwidth with it). Measured with the
// output written from the workers' memory: with 4 workers instead of 8,
// 8-byte blocks (3 to one) took 0.88 to 0.92 times the time, for 0.83 to
// 0.86 times the processor time; text between blocks (3.8 to one) 0.89 to
// 0.91, for 0.84 to 0.86. Below 2.5 to one the writing nearly keeps up with
// the decoding alone, and two are enough (36-byte blocks, 2.2 to one: with
// 2, 500 MB took 0.77 times the time without workers, for 1.16 to 1.27
// times the processor time, and 50 MB 0.84 times, for 1.24; 3 took 0.04
// less again, for 0.2 more). One worker alone was slower than none in every
// layout: fewer than 2 allowed means none.
int workersForLayout(int64_t read, int64_t decoded, int most);
