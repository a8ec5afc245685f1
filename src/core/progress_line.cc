#include "core/progress_line.h"

#include <algorithm>
#include <cmath>

#include "core/status.h"

namespace {
constexpr int kInterval = 300;  // an update is due at multiples of this
constexpr int kTail = 3;        // ... and on the last positions before the declared size
}  // namespace

ProgressLine::ProgressLine(ExtractionStatus& status, int32_t declaredSize)
    : status_(status), declaredSize_(declaredSize) {}

bool ProgressLine::due(int64_t writePosition) const {
  return writePosition % kInterval == 0 || declaredSize_ - writePosition < kTail;
}

void ProgressLine::update(int64_t writePosition) {
  if (!tells(writePosition)) return;
  const double percent = progressPercent(writePosition, declaredSize_);
  waiting_.push_back({writePosition, percent});
  shown_ = percent;
  updated_ = true;
}

void ProgressLine::tellUpTo(int64_t written) {
  while (!waiting_.empty() && waiting_.front().writePosition <= written) {
    status_.progress(waiting_.front().percent);
    waiting_.pop_front();
  }
}

bool ProgressLine::tells(int64_t writePosition) const {
  return due(writePosition) &&
         (!updated_ || progressPercent(writePosition, declaredSize_) != shown_);
}

int64_t ProgressLine::nextChange(int64_t writePosition) const {
  const int64_t size = declaredSize_;
  const int64_t tailStart = size - kTail + 1;
  int64_t position = writePosition;
  if (updated_ && size > 0 && shown_ >= 0) {
    // For a positive size the percentage only grows, and it cannot pass the
    // one shown before the position where it reaches the next whole number.
    position =
        std::max(position, static_cast<int64_t>((shown_ + 1) * static_cast<double>(size) / 100));
  }
  for (;;) {
    if (position >= tailStart) return position;
    const int64_t next = (position + kInterval - 1) / kInterval * kInterval;
    position = std::min(next, tailStart);
    if (position == tailStart || !updated_ || progressPercent(position, declaredSize_) != shown_) {
      return position;
    }
    ++position;
  }
}

double progressPercent(int64_t writePosition, int32_t declaredSize) {
  // An empty file is complete from the start.
  if (declaredSize == 0) return 100;
  return std::floor(static_cast<double>(100 * writePosition - 100) / declaredSize);
}
