// How the decoding's threads hand work to each other: a mutex over the
// counts they share, and waits for a condition on them. A thread that holds
// the lock awaits a predicate over the shared data; one that changes the
// data says so, and every waiter tests its predicate again once the lock is
// released. The output writer and the decoding workers each share their
// counts through one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/threads/mutex.h"

class QVN_CAPABILITY("mutex") HandOff {
 public:
  HandOff() = default;
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  // Holds the HandOff for its scope.
  class QVN_SCOPED_CAPABILITY Lock {
   public:
    explicit Lock(HandOff& handOff) QVN_ACQUIRE(handOff) : handOff_(handOff), lock_(handOff.mutex_) {}
    // Releases it, then wakes every waiter if changed() was called.
    ~Lock() QVN_RELEASE();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Returns once `ready()` is true, releasing the lock while it waits.
    // `ready` is called with the lock held; the analysis checks it when it
    // is written [&]() QVN_REQUIRES(handOff) { ... }.
    template <class Ready>
    void await(Ready ready) QVN_NO_THREAD_SAFETY_ANALYSIS {
      while (!ready()) wait();
    }
    // The same, for at most `timeout`; returns `ready()`.
    template <class Ready>
    bool awaitFor(Ready ready, std::chrono::milliseconds timeout) QVN_NO_THREAD_SAFETY_ANALYSIS {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      while (!ready()) {
        if (!waitUntil(deadline)) return ready();
      }
      return true;
    }

    // What a waiter may await has changed.
    void changed() { changed_ = true; }

   private:
    // Waits for a change (or a spurious wake-up), or until `deadline`:
    // false if it came first.
    void wait();
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

    HandOff& handOff_;
    std::unique_lock<std::mutex> lock_;
    bool changed_ = false;
  };

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  // Threads in wait(): a change with none wakes no one. Under mutex_.
  int waiters_ = 0;
};
