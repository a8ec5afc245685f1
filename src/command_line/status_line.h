// A one-line progress display on a terminal, as the command line keeps it on
// standard error: a task's label and percentage, shown once the task has
// taken half a second, redrawn at most ten times a second, and erased when
// the task ends. The time comes from a Clock, so that tests can run it on one
// of their own. When it is off (standard error is no terminal, or --quiet),
// it writes nothing at all.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "terminal/clock.h"

class StatusLine {
 public:
  static constexpr Clock::time_point::duration kDelay = std::chrono::milliseconds(500);
  static constexpr Clock::time_point::duration kInterval = std::chrono::milliseconds(100);

  // Draws on `fd` when `on`.
  StatusLine(int fd, Clock& clock, bool on);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // A task starts now. Bytes below 32 and 127 in `label` show as "?".
  void begin(std::string_view label);
  // The task is `percent` done: drawn if the task has taken kDelay and the
  // last drawing is kInterval old.
  void update(double percent);
  // The task ends: the line, if drawn, is erased and the cursor left at the
  // start of the empty line, for a message to follow.
  void end();

  // Whether the line is on the terminal now.
  bool drawn() const { return drawn_; }

 private:
  // The label shortened to fit the terminal's width with the percentage.
  std::string fitted(const std::string& percentText) const;

  int fd_;
  Clock& clock_;
  bool on_;
  std::string label_;
  Clock::time_point started_{};
  Clock::time_point lastDraw_{};
  bool drawn_ = false;
};
