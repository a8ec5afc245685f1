#include "decode/pipeline.h"

#include <algorithm>

Pipeline pipelineForThreads(int threads, const Pipeline& pipeline) {
  Pipeline limited = pipeline;
  if (threads <= 0) return limited;
  if (threads == 1) limited.threads = false;
  if (threads <= 2) {
    limited.readerThread = false;
    limited.workers = 0;
  } else {
    limited.workers = std::min(limited.workers, threads - 2);
  }
  return limited;
}

int workersForLayout(int64_t read, int64_t decoded, int most) {
  // In tenths of an encoded byte per decoded one: from 25 on, 2 workers for
  // each 10, less 2, rounded up.
  // One worker alone was measured to be slower than none.
  if (most < 2) return 0;
  if (decoded <= 0) return most;
  const int64_t tenths = read * 10 / decoded;
  if (tenths < 25) return 0;
  const int64_t workers = (2 * tenths + 9) / 10 - 2;
  return static_cast<int>(std::min<int64_t>(workers, most));
}
