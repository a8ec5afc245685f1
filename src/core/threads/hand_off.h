// How the decoding's threads hand work to each other: a mutex over the
// counts they share, and waits for a condition on them. A thread that holds
// the lock awaits a predicate over the shared data; one that changes the
// data says so, and as it releases the lock it wakes just the waiters whose
// predicate has come true. The output writer and the decoding workers each
// share their counts through one.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/threads/mutex.h"

class QVN_CAPABILITY("mutex") HandOff {
  // A waiter's `ready`, callable from another thread.
  struct Predicate {
    void* context;
    bool (*call)(void*);
  };
  struct Waiter;

 public:
  HandOff() = default;
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  // Holds the HandOff for its scope.
  class QVN_SCOPED_CAPABILITY Lock {
   public:
    explicit Lock(HandOff& handOff) QVN_ACQUIRE(handOff)
        : handOff_(handOff), lock_(handOff.mutex_) {}
    // Wakes the waiters whose predicate a change made true, and releases.
    ~Lock() QVN_RELEASE();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Returns once `ready()` is true, releasing the lock while it waits.
    // `ready` is called with the lock held, also on the thread that makes a
    // change: it reads what the lock guards, and what stays as it is while
    // its own thread waits. The analysis checks it when it is written
    // [&]() QVN_REQUIRES(handOff) { ... }.
    template <class Ready>
    void await(Ready ready) QVN_NO_THREAD_SAFETY_ANALYSIS {
      while (!ready()) wait(Predicate{&ready, &call<Ready>}, std::nullopt);
    }
    // The same, for at most `timeout`; returns `ready()`.
    template <class Ready>
    bool awaitFor(Ready ready, std::chrono::milliseconds timeout) QVN_NO_THREAD_SAFETY_ANALYSIS {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      while (!ready()) {
        if (!wait(Predicate{&ready, &call<Ready>}, deadline)) return ready();
      }
      return true;
    }

    // Something a waiter may await has changed. With `most`, no more than
    // that many waiters are woken: as many as the change has room for.
    void changed(size_t most = SIZE_MAX) { wakes_ = std::max(wakes_, most); }

   private:
    template <class Ready>
    static bool call(void* ready) QVN_NO_THREAD_SAFETY_ANALYSIS {
      return (*static_cast<Ready*>(ready))();
    }
    // Waits until a change makes `ready` true, or until `deadline`: false
    // if the deadline came first.
    bool wait(Predicate ready, std::optional<std::chrono::steady_clock::time_point> deadline);

    HandOff& handOff_;
    std::unique_lock<std::mutex> lock_;
    size_t wakes_ = 0;  // waiters to wake at most
  };

 private:
  std::mutex mutex_;
  // The threads in Lock::wait(), each on its own stack. Under mutex_.
  Waiter* waiters_ = nullptr;
};
