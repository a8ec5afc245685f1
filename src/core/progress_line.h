// The progress line of one extraction: when an update is due (at output
// positions that are multiples of 300, and on the last positions before the
// declared size), where the percentage it shows next changes, and when it is
// told to the front end: once the output file holds every byte before the
// update's position, so that the screen is never ahead of the file. How it
// is drawn is the front end's (ExtractionStatus).
#pragma once

#include <cstdint>
#include <deque>

class ExtractionStatus;

class ProgressLine {
 public:
  ProgressLine(ExtractionStatus& status, int32_t declaredSize);

  // Whether the update is due at the top of the pass that writes the byte
  // at `writePosition`.
  bool due(int64_t writePosition) const;

  // The update at the top of that pass. Nothing else writes to the screen
  // while the data are decoded, so an update that shows the percentage
  // already shown would leave every cell and the cursor as they are: such
  // updates are left out, all the others are told, in order, by tellUpTo.
  void update(int64_t writePosition);
  // Tells the updates made so far at positions up to `written`: every byte
  // before `written` is in the file.
  void tellUpTo(int64_t written);
  // Whether an update is still to be told.
  bool waiting() const { return !waiting_.empty(); }
  // Whether update(writePosition) would be told.
  bool tells(int64_t writePosition) const;

  // The first position from `writePosition` on at which update() would
  // change the screen; the passes before it may leave the update out.
  int64_t nextChange(int64_t writePosition) const;

 private:
  ExtractionStatus& status_;
  int32_t declaredSize_;
  bool updated_ = false;  // whether an update has been made yet
  double shown_ = 0;      // the percentage of the last one
  struct Waiting {
    int64_t writePosition;
    double percent;
  };
  std::deque<Waiting> waiting_;  // updates made, not yet told
};

// The percentage shown for the byte at `writePosition`: the share of the
// declared size already written, floor((100 * writePosition - 100) / size).
double progressPercent(int64_t writePosition, int32_t declaredSize);
