// The progress line of one extraction: when an update is due (at output
// positions that are multiples of 300, and on the last positions before the
// declared size), where the percentage it shows next changes, and how it is
// drawn, on the row above the cursor: once the output file holds every byte
// before the update's position, so that the screen is never ahead of the
// file.
#pragma once

#include <cstdint>
#include <deque>

class Console;

// Told each percentage as the line shows it, so that another display (the
// command line's, on standard error) is never ahead of the file either.
class ProgressWatcher {
 public:
  virtual void shown(double percent) = 0;

 protected:
  ~ProgressWatcher() = default;
};

class ProgressLine {
 public:
  ProgressLine(Console& console, int32_t declaredSize, ProgressWatcher* watcher = nullptr);

  // Whether the update is due at the top of the pass that writes the byte
  // at `writePosition`.
  bool due(int64_t writePosition) const;

  // The update at the top of that pass. Nothing else writes to the screen
  // while the data are decoded, so an update that shows the percentage
  // already shown would leave every cell and the cursor as they are: such
  // updates are left out, all the others are drawn, in order, by drawUpTo.
  void update(int64_t writePosition);
  // Draws the updates made so far at positions up to `written`: every byte
  // before `written` is in the file.
  void drawUpTo(int64_t written);
  // Whether an update is still to be drawn.
  bool waiting() const { return !waiting_.empty(); }
  // Whether update(writePosition) would draw.
  bool draws(int64_t writePosition) const;

  // The first position from `writePosition` on at which update() would
  // change the screen; the passes before it may leave the update out.
  int64_t nextChange(int64_t writePosition) const;

 private:
  // "Working... ", the percentage and "% " on the row above the cursor.
  void draw(double percent);

  Console& console_;
  int32_t declaredSize_;
  ProgressWatcher* watcher_;
  bool updated_ = false;  // whether an update has been made yet
  double shown_ = 0;    // the percentage of the last one
  struct Waiting {
    int64_t writePosition;
    double percent;
  };
  std::deque<Waiting> waiting_;  // updates made, not yet drawn
};

// The percentage shown for the byte at `writePosition`: the share of the
// declared size already written, floor((100 * writePosition - 100) / size).
double progressPercent(int64_t writePosition, int32_t declaredSize);
