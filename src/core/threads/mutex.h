// A mutex that clang's thread-safety analysis (-Wthread-safety) knows: data
// shared between threads is marked GUARDED_BY the mutex that guards it, and
// functions that must hold it REQUIRES it, so the compiler checks every
// access. Other compilers see plain std::mutex and std::unique_lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QVN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QVN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QVN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QVN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QVN_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) QVN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QVN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QVN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) QVN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; waits on a condition variable with it.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Releases the mutex while it waits for a notification (or a spurious
  // wake-up: callers test their condition in a loop).
  void wait(std::condition_variable& condition) { condition.wait(lock_); }
  // The same, for at most `timeout`.
  void waitFor(std::condition_variable& condition, std::chrono::milliseconds timeout) {
    condition.wait_for(lock_, timeout);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};
