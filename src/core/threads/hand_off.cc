#include "core/threads/hand_off.h"

HandOff::Lock::~Lock() {
  const bool wake = changed_ && handOff_.waiters_ > 0;
  lock_.unlock();
  // Woken after the release, a waiter need not wait for the mutex. The
  // HandOff outlives this: its owner joins every thread that uses it.
  if (wake) handOff_.condition_.notify_all();
}

void HandOff::Lock::wait() {
  ++handOff_.waiters_;
  handOff_.condition_.wait(lock_);
  --handOff_.waiters_;
}

bool HandOff::Lock::waitUntil(std::chrono::steady_clock::time_point deadline) {
  ++handOff_.waiters_;
  const std::cv_status status = handOff_.condition_.wait_until(lock_, deadline);
  --handOff_.waiters_;
  return status == std::cv_status::no_timeout;
}
