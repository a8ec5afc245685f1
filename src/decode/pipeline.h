// How an extraction moves its bytes: with helper threads that read the
// encoded file ahead and write the output behind the decoding, or all in
// the one thread; and in pieces of which sizes. main uses the defaults;
// tests turn the threads off, or make the pieces small so that a file of a
// few kilobytes goes through every hand-over.
#pragma once

#include <cstddef>

struct Pipeline {
  bool threads = true;
  // Bytes of the encoded file read at once.
  size_t readAhead = size_t{1} << 20;
  // Decoded bytes handed to the writer thread at once: a quarter of the way
  // between two flushes of the output, within these sizes; the last stretch
  // before a flush is written by the decoder itself. The largest is also the
  // size of the buffers the bytes are collected in.
  //
  // Pieces of 1 MiB mean that the writer thread takes part only where the
  // flushes (one per percent of the declared size) are 2 MiB or more apart,
  // in files of some 200 MB and more; there it runs instead of the reader
  // thread (see decoder.cc). Below that, handing pieces of a few hundred
  // KiB to the thread was measured to cost more processor time than it
  // saved, the bytes having to move from one processor's cache to the
  // other's; the decoder writes them itself, at the flushes.
  size_t smallestPiece = size_t{1} << 20;
  size_t largestPiece = size_t{1} << 20;
};

// Everything in the one thread, as the tests use it beside the threads.
inline constexpr Pipeline kOneThread{.threads = false};
