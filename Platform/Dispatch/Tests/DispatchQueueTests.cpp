/*
 * Tests serial queues and the main queue through their public behaviour: submission order, the
 * thread that work runs on, inline sync, what destruction runs or drops, process death on a
 * throwing item, and the run loop. Serial queues are scoped in blocks, so their destructor, which
 * waits for submitted work, is the synchronisation point before the assertions. The main-queue
 * tests assume the test body runs on the main thread. They drive that queue with runMainUntil,
 * whose ten-second default limit bounds a hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "Dispatch/DispatchQueue.hpp"

using platform::DispatchQueue;
using platform::RunLoop;

TEST(DispatchQueue, RunsWorkInSubmissionOrderOnItsOwnThread) {
  std::vector<int> order;
  std::atomic<bool> sawOwnThread{true};
  {
    // order is a plain vector written only on the queue's thread. The join in the destructor at
    // the closing brace makes those writes visible here.
    DispatchQueue queue("com.vantoro.test.order");
    for (int index = 0; index < 100; ++index) {
      queue.async([&, index] {
        // Both checks would fail if the work ran inline on the submitting thread, which is the
        // main thread.
        if (!queue.isCurrent() || platform::isMainThread()) sawOwnThread = false;
        order.push_back(index);
      });
    }
  }  // destruction runs what was submitted
  ASSERT_EQ(order.size(), 100u);
  for (int index = 0; index < 100; ++index) EXPECT_EQ(order[static_cast<std::size_t>(index)], index);
  EXPECT_TRUE(sawOwnThread);
}

TEST(DispatchQueue, SyncWaitsAndRunsInlineOnItsOwnQueue) {
  DispatchQueue queue("com.vantoro.test.sync", platform::QualityOfService::utility);
  int value = 0;
  queue.sync([&] {
    // The outer item runs on the queue's thread, so the inner sync runs at once: value becomes 1,
    // then the outer item adds 1 to make 2.
    queue.sync([&] { value = 1; });  // would deadlock if not inline
    value += 1;
  });
  EXPECT_EQ(value, 2);
  // Once sync has returned, the test thread is not running the queue's work.
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(queue.label(), "com.vantoro.test.sync");
}

TEST(DispatchQueue, DestructionDropsDelayedWorkThatIsNotDue) {
  std::atomic<int> ran{0};
  {
    DispatchQueue queue("com.vantoro.test.delayed");
    // The destructor cancels this an hour before it is due, so its 100 is never added; only the
    // other item's 1 is.
    queue.asyncAfter(std::chrono::hours(1), [&] { ran += 100; });
    queue.async([&] { ran += 1; });
  }
  EXPECT_EQ(ran.load(), 1);
}

// A queue destroyed from its own work: the work goes on after the destruction (touching its
// own memory), and what was submitted before still runs, on a queue whose owner is gone.
TEST(DispatchQueue, DestroyedFromItsOwnWorkItFinishesThatWorkAndWhatWasSubmittedBefore) {
  // Allocated with new because the queue's own first item deletes it.
  auto* queue = new DispatchQueue("com.vantoro.test.destroyed-from-inside");
  std::promise<void> bothSubmitted;
  std::promise<std::string> laterWorkRan;
  std::string afterDestruction;
  // Blocks until the second item has been submitted, so the delete cannot happen before the second
  // async call on this object.
  queue->async([&, submitted = bothSubmitted.get_future().share()] {
    submitted.wait();
    delete queue;
    afterDestruction = "still running";
  });
  // Runs after the first item has finished, so it reads the string the first item set after the
  // delete.
  queue->async([&] { laterWorkRan.set_value(afterDestruction); });
  bothSubmitted.set_value();
  auto ran = laterWorkRan.get_future();
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ran.get(), "still running");
}

// Work that throws on a serial queue ends the process with a message naming the queue.
TEST(DispatchQueueDeathTest, WorkThatThrowsEndsTheProcessWithAMessage) {
  // The threadsafe style runs the statement in a freshly started process, which matters when other
  // threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        DispatchQueue queue("com.vantoro.test.throwing");
        queue.async([] { throw std::runtime_error("broken work"); });
      },
      "dispatch queue com.vantoro.test.throwing: work threw \\(broken work\\)");
}

TEST(DispatchQueue, SubmissionsFromManyThreadsAllRunOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  int total = 0;
  {
    DispatchQueue queue("com.vantoro.test.threads");
    std::vector<std::thread> threads;
    // Four threads of 250 items each make the 1000 expected below. inside counts items running at
    // once, so a nonzero count on entry means two items overlapped.
    for (int thread = 0; thread < 4; ++thread) {
      threads.emplace_back([&] {
        for (int index = 0; index < 250; ++index) {
          queue.async([&] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            // total is not atomic, so reaching the full count also depends on items never
            // overlapping.
            ++total;
            inside.fetch_sub(1);
          });
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(total, 1000);
  EXPECT_FALSE(overlapped);
}

TEST(MainQueue, RunsOnTheMainThreadWhenTheRunLoopRuns) {
  ASSERT_TRUE(platform::isMainThread());
  std::atomic<bool> ranOnMain{false};
  std::thread other([&] {
    EXPECT_FALSE(platform::isMainThread());
    EXPECT_FALSE(DispatchQueue::main().isCurrent());
    // Submitted from another thread; the item can only run once runMainUntil below drives the main
    // queue on the main thread.
    DispatchQueue::main().async([&] { ranOnMain = platform::isMainThread(); });
  });
  other.join();
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return ranOnMain.load(); }));
}

TEST(MainQueue, AsyncNeverRunsInlineAndDelayedWorkRunsInDueOrder) {
  std::vector<int> order;
  // Submitted in the reverse of the expected order: the immediate item runs first, the 1 ms timer
  // second and the 200 ms timer last.
  DispatchQueue::main().asyncAfter(std::chrono::milliseconds(200), [&] { order.push_back(3); });
  DispatchQueue::main().asyncAfter(std::chrono::milliseconds(1), [&] { order.push_back(2); });
  DispatchQueue::main().async([&] { order.push_back(1); });
  // Nothing has run yet, because nothing runs until the run loop runs.
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, StopMainEndsRunMain) {
  int ran = 0;
  DispatchQueue::main().async([&] {
    ++ran;
    // Stopping from inside makes runMain return after this item. Later main-queue runs restart the
    // context through mainContext.
    RunLoop::stopMain();
  });
  RunLoop::runMain();
  EXPECT_EQ(ran, 1);
}
