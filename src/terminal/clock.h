// The time as the terminal sees it, handed to it so that tests can run it on
// a clock of their own: the steady clock, by default.
#pragma once

#include <chrono>

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
};

// The steady clock (reading it costs a few tens of nanoseconds).
Clock& steadyClock();
