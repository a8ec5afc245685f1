/*
 * Hands out one shared clock, created on the first call.
 */
#include "terminal/clock.h"

namespace {

class SteadyClock : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock& steadyClock() {
  static SteadyClock clock;
  return clock;
}
