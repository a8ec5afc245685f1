// HandOff: a change wakes every thread that awaits one, bounded or not,
// and each tests its own predicate again; a bounded wait gives up in time.
#include "core/threads/hand_off.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Holds the lock until `seen()` is true, yielding between looks.
template <class Seen>
void lookUntil(HandOff& handOff, Seen seen) {
  for (;;) {
    {
      HandOff::Lock lock(handOff);
      if (seen()) return;
    }
    std::this_thread::yield();
  }
}

// The workers and the decoder wait on one HandOff, for different things: a
// stop must reach all of them, or a worker would never be joined.
TEST(HandOffTest, OneChangeWakesEveryWaiter) {
  constexpr int kWaiters = 3;
  HandOff handOff;
  std::vector<int> looked(kWaiters, 0);  // under handOff
  bool stopping = false;                 // under handOff
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      HandOff::Lock lock(handOff);
      lock.await([&] {
        ++looked[static_cast<size_t>(i)];
        return stopping;
      });
    });
  }
  // A waiter that has looked once with the lock held and found no stop is
  // in its wait once the lock is free again.
  lookUntil(handOff, [&] {
    for (int n : looked) {
      if (n == 0) return false;
    }
    return true;
  });
  {
    HandOff::Lock lock(handOff);
    stopping = true;
    lock.changed();
  }
  // A waiter left asleep hangs the join (and the test fails by its timeout).
  for (std::thread& thread : threads) thread.join();
}

// A waiter woken by a change that does not make its predicate true waits on.
TEST(HandOffTest, AWaiterWokenTooEarlyWaitsOn) {
  HandOff handOff;
  int count = 0;  // under handOff
  int looks = 0;  // under handOff
  int seen = -1;  // under handOff
  std::thread waiter([&] {
    HandOff::Lock lock(handOff);
    lock.await([&] {
      ++looks;
      return count >= 2;
    });
    seen = count;
  });
  lookUntil(handOff, [&] { return looks > 0; });
  {
    HandOff::Lock lock(handOff);
    count = 1;
    lock.changed();
  }
  // Once it has looked again (or, wrongly, returned), the change it awaits.
  lookUntil(handOff, [&] { return looks > 1 || seen >= 0; });
  {
    HandOff::Lock lock(handOff);
    count = 2;
    lock.changed();
  }
  waiter.join();
  EXPECT_EQ(seen, 2);
}

// The decoding thread's waits for the writer are bounded, to poll for an
// ending signal: a change must still wake them at once, not at the end of
// their time, and when the time is up they give up with the predicate.
TEST(HandOffTest, ABoundedWaitIsWokenByAChangeAndGivesUpWhenItsTimeIsUp) {
  HandOff handOff;
  bool ready = false;  // under handOff
  int looks = 0;       // under handOff
  bool woken = false;  // under handOff
  std::thread waiter([&] {
    HandOff::Lock lock(handOff);
    // Longer than the test's timeout: only the change ends it.
    woken = lock.awaitFor(
        [&] {
          ++looks;
          return ready;
        },
        std::chrono::hours(1));
  });
  lookUntil(handOff, [&] { return looks > 0; });
  {
    HandOff::Lock lock(handOff);
    ready = true;
    lock.changed();
  }
  waiter.join();
  EXPECT_TRUE(woken);

  HandOff::Lock lock(handOff);
  EXPECT_FALSE(lock.awaitFor([] { return false; }, std::chrono::milliseconds(1)));
  EXPECT_TRUE(lock.awaitFor([] { return true; }, std::chrono::milliseconds(0)));
}

}  // namespace
