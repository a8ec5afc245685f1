// HandOff: a change wakes every thread whose predicate it made true, bounded
// wait or not; each tests its predicate again before it returns; a bounded
// wait gives up when its time is up.
#include "core/threads/hand_off.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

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

// Two workers woken for one free slot: the one that finds it taken when its
// turn comes waits on, and takes the next.
TEST(HandOffTest, AWaiterThatFindsItsTurnTakenWaitsOn) {
  HandOff handOff;
  int freeSlots = 0;  // under handOff
  int looks = 0;      // under handOff
  int taken = 0;      // under handOff
  int leastSeen = 1;  // under handOff: the fewest free slots a taker found
  auto take = [&] {
    HandOff::Lock lock(handOff);
    lock.await([&] {
      ++looks;
      return freeSlots > 0;
    });
    leastSeen = std::min(leastSeen, freeSlots);
    --freeSlots;
    ++taken;
  };
  std::thread first(take);
  std::thread second(take);
  lookUntil(handOff, [&] { return looks >= 2; });
  {
    HandOff::Lock lock(handOff);
    freeSlots = 1;
    lock.changed();
  }
  // Both are woken (each predicate was true); the one that comes second has
  // looked again and waits, unless it took a slot that was gone.
  lookUntil(handOff, [&] { return taken == 2 || (taken == 1 && looks >= 6); });
  {
    HandOff::Lock lock(handOff);
    freeSlots += 1;
    lock.changed();
  }
  first.join();
  second.join();
  EXPECT_EQ(leastSeen, 1);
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
