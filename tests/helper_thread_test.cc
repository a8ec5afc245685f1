// The decoder's helper thread: its body runs with every signal blocked, so
// that only the main thread acts on signals, and the thread that starts it
// keeps its own mask.
#include "core/threads/helper_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <vector>

namespace {

TEST(HelperThreadTest, RunsWithEverySignalBlockedAndLeavesTheCallersMask) {
  bool ran = false;
  bool allBlocked = false;
  std::thread thread = startHelperThread([&] {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    allBlocked = true;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE, SIGUSR1}) {
      allBlocked = allBlocked && sigismember(&mask, s) == 1;
    }
    ran = true;
  });
  ASSERT_TRUE(thread.joinable());
  thread.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(allBlocked);
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

// The processors counted are those of the affinity mask, as taskset sets it.
TEST(HelperThreadTest, CountsTheProcessorsOfTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) allowed.push_back(cpu);
  }
  EXPECT_EQ(usableProcessors(), static_cast<int>(allowed.size()));
  for (size_t count = 1; count <= std::min<size_t>(allowed.size(), 2); ++count) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(usableProcessors(), static_cast<int>(count));
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

}  // namespace
