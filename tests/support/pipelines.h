// The ways the tests move an extraction's bytes, each test running with
// each: all in the one thread, with the writer thread, and with decoding
// workers beside the writer (from the
// start, or from where the decoding stands after its first bytes), in
// reads, chunks and pieces so small that a file of a few kilobytes goes
// through every hand-over (main's own are for files of megabytes). The chunks are of an odd size,
// so that their seams fall at every offset of a block.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/pipeline.h"

struct NamedPipeline {
  const char* name;
  Pipeline pipeline;
  friend void PrintTo(const NamedPipeline& p, std::ostream* os) { *os << p.name; }
};

// Workers that start once the decoding alone has taken `after` encoded
// bytes, in reads, chunks and pieces as small as above; all of them
// whatever the layout, unless `byLayout`.
inline Pipeline workersAfter(int64_t after, bool byLayout = false) {
  return Pipeline{.writerThread = true,
                  .readAhead = 4096,
                  .piece = 1024,
                  .threadFrom = 0,
                  .workers = 3,
                  .workersFrom = 0,
                  .workChunk = 1021,
                  .workersAfter = after,
                  .workersByLayout = byLayout};
}

inline const std::vector<NamedPipeline>& testPipelines() {
  static const std::vector<NamedPipeline> pipelines{
      {"OneThread", kOneThread},
      {"Threads",
       Pipeline{.writerThread = true, .readAhead = 4096, .piece = 1024, .threadFrom = 0}},
      {"Workers", workersAfter(0)},
      // The workers start where the decoding stands after its first 1999
      // encoded bytes, inside a block.
      {"WorkersMidway", workersAfter(1999)},
  };
  return pipelines;
}
