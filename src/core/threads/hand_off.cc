/*
 * Waiting threads queue as nodes on their own stacks, newest first; the thread releasing the lock
 * runs their predicates itself and notifies those that hold, up to its limit.
 */
#include "core/threads/hand_off.h"

#include <condition_variable>

struct HandOff::Waiter {
  explicit Waiter(Predicate predicate) : ready(predicate) {}
  Predicate ready;
  std::condition_variable woken;
  bool wake = false;
  Waiter* next = nullptr;
};

HandOff::Lock::~Lock() {
  // Notified with the lock held: once it is free, a woken waiter may
  // return and take its Waiter with it.
  for (Waiter* waiter = handOff_.waiters_; waiter != nullptr && wakes_ > 0; waiter = waiter->next) {
    // A waiter already woken but still listed must not use up another wake.
    if (!waiter->wake && waiter->ready.call(waiter->ready.context)) {
      waiter->wake = true;
      waiter->woken.notify_one();
      --wakes_;
    }
  }
}

bool HandOff::Lock::wait(Predicate ready,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  Waiter self(ready);
  self.next = handOff_.waiters_;
  handOff_.waiters_ = &self;
  bool inTime = true;
  // Spurious wakeups leave `wake` false, so they sleep again.
  while (!self.wake && inTime) {
    if (!deadline) {
      self.woken.wait(lock_);
    } else {
      inTime = self.woken.wait_until(lock_, *deadline) == std::cv_status::no_timeout;
    }
  }
  // Searched for anew, since newer waiters may now precede this one.
  Waiter** link = &handOff_.waiters_;
  while (*link != &self) link = &(*link)->next;
  *link = self.next;
  return inTime || self.wake;
}
