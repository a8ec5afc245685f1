#include "core/pipeline.h"

#include <algorithm>

Pipeline pipelineForThreads(int threads, const Pipeline& pipeline) {
  Pipeline limited = pipeline;
  if (threads <= 0) return limited;
  if (threads == 1) limited.writerThread = false;
  if (threads <= 2) {
    limited.workers = 0;
  } else {
    limited.workers = std::min(limited.workers, threads - 2);
  }
  return limited;
}

int workersForLayout(int64_t read, int64_t decoded, int most) {
  // One worker alone is slower than none.
  if (most < 2) return 0;
  // Nothing decoded yet: text and nothing else, as slow as it gets.
  if (decoded <= 0) return most;
  // In tenths of an encoded byte per decoded one.
  if (read * 10 / decoded < 25) return 2;
  return static_cast<int>(std::min<int64_t>(most, read / decoded + 1));
}
