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
