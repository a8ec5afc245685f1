// The decoder's helper thread: its body runs with every signal blocked, so
// that only the main thread acts on signals, and the thread that starts it
// keeps its own mask.
#include "decode/helper_thread.h"

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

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

}  // namespace
