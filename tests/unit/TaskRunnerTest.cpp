// The engine's background runner: tasks in order, a stop that drops the queue and reaches the
// running task, and a destructor that always returns, whatever the runner was doing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/TaskRunner.h"

using namespace kestrill;
using namespace std::chrono_literals;

TEST(TaskRunner, RunsInOrderAndAStopDropsTheQueueAndReachesTheRunningTask) {
  TTaskRunner Runner;
  std::mutex Lock;
  std::vector<int> Ran;
  for (int I = 0; I < 5; ++I)
    Runner.Start([&, I](std::stop_token) {
      std::lock_guard Guard(Lock);
      Ran.push_back(I);
    });
  ASSERT_TRUE(Runner.WaitIdle(30s));
  EXPECT_EQ(Ran, (std::vector<int>{0, 1, 2, 3, 4}));

  std::atomic<bool> Started{false}, SawStop{false}, QueuedRan{false};
  Runner.Start([&](std::stop_token S) {
    Started = true;
    while (!S.stop_requested()) std::this_thread::sleep_for(1ms);
    SawStop = true;
  });
  Runner.Start([&](std::stop_token) { QueuedRan = true; });
  while (!Started) std::this_thread::sleep_for(1ms);
  Runner.RequestStop();
  ASSERT_TRUE(Runner.WaitIdle(30s));
  EXPECT_TRUE(SawStop);
  EXPECT_FALSE(QueuedRan);
  EXPECT_FALSE(Runner.Busy());

  // The next task gets a fresh token.
  std::atomic<bool> FreshToken{false};
  Runner.Start([&](std::stop_token S) { FreshToken = !S.stop_requested(); });
  ASSERT_TRUE(Runner.WaitIdle(30s));
  EXPECT_TRUE(FreshToken);
}

TEST(TaskRunner, DestroyedIdleOrMidTaskItAlwaysReturns) {
  // Many short lives, idle or with a task waiting for its stop: a lost wake-up between the
  // destructor and the thread's wait shows as a hang here (ctest's time limit ends it).
  for (int I = 0; I < 400; ++I) {
    TTaskRunner Runner;
    if (I % 2) {
      std::atomic<bool> Started{false};
      Runner.Start([&](std::stop_token S) {
        Started = true;
        while (!S.stop_requested()) std::this_thread::sleep_for(100us);
      });
      while (!Started) std::this_thread::yield();
    }
  }
  SUCCEED();
}
