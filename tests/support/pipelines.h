// The ways the tests move an extraction's bytes, each test running with
// each: all in the one thread, and with the writer thread and pieces so
// small that a file of a few kilobytes goes through every hand-over (main's
// own pieces are for files of megabytes).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "decode/pipeline.h"

struct NamedPipeline {
  const char* name;
  Pipeline pipeline;
  friend void PrintTo(const NamedPipeline& p, std::ostream* os) { *os << p.name; }
};

inline const std::vector<NamedPipeline>& testPipelines() {
  static const std::vector<NamedPipeline> pipelines{
      {"OneThread", kOneThread},
      {"Threads", Pipeline{.threads = true, .readAhead = 4096, .piece = 1024, .threadFrom = 0}},
  };
  return pipelines;
}
