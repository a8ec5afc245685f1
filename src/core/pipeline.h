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
  // also ends where the progress line changes. Large, because each piece
  // wakes the writer thread (docs/performance.md, "The pipeline's sizes").
  size_t piece = size_t{1} << 20;
  // The writer thread writes files declared this large or larger; smaller
  // ones take less time to write than a thread takes to start.
  int64_t threadFrom = int64_t{1} << 20;
  // Decoding on several processors (core/threads/decode_workers.h): at most
  // this many worker threads, one fewer than the processors the program may
  // use (none on one), for files declared this large or larger, in chunks of
  // this many encoded bytes. Only for an encoded file that may be read at
  // any position on other threads. More than six gain nothing, even on
  // 1-byte blocks (docs/performance.md).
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
// encoded file decoded to `decoded` bytes: the more encoded bytes to each
// decoded one, the slower the decoding beside the writing, so one more than
// their whole number; 2 below 2.5 to one; none if fewer than 2 may run (one
// alone is slower than none). More only share the memory's bandwidth with
// the writing (docs/performance.md, "How many decoding workers").
int workersForLayout(int64_t read, int64_t decoded, int most);
