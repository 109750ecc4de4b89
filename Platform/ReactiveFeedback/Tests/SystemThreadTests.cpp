// The feedback-loop system fed and subscribed from other threads, with the main queue run by
// the test.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Dispatch/DispatchQueue.hpp"
#include "Feedbacks.hpp"
#include "ReactiveFeedback/System.hpp"
#include "Streams/Sink.hpp"

using namespace platform;
using reactive_feedback_test::fromSubject;

namespace {

// allOnMain turns false for good as soon as one add runs off the main thread.
struct Seen {
  std::mutex mutex;
  std::vector<int> states;
  bool allOnMain = true;

  void add(int state) {
    std::lock_guard lock(mutex);
    states.push_back(state);
    allOnMain = allOnMain && isMainThread();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return states.size();
  }
};

}  // namespace

TEST(FeedbackSystemThreads, EventsFromAnotherThreadAreReducedOnTheMainThreadInArrivalOrder) {
  constexpr int eventCount = 200;
  std::atomic<bool> reducedOffMain{false};
  PassthroughSubject<int> events;
  auto stream = system<int, int>(
      0,
      [&](const int& state, const int& event) {
        if (!isMainThread()) reducedOffMain = true;
        // Doubling makes the result depend on order: from 0, events 1 then 2 give 4, but 2 then 1
        // give 5.
        return (state * 2 + event) % 1000003;  // order-sensitive
      },
      {fromSubject<int, int>(events)});
  Seen seen;
  // Subscribed on the main thread, so the initial 0 is recorded at once. That is why the wait
  // below is for one state per event plus one.
  auto subscription = stream | sink([&](const int& state) { seen.add(state); });

  std::thread sender([&] {
    // Sends from this thread reach the loop through the main queue, which runMainUntil runs.
    for (int event = 1; event <= eventCount; ++event) events.send(event % 3);
  });
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return seen.count() == eventCount + 1; }));
  sender.join();

  std::vector<int> expected{0};
  // Builds the expected states with the same formula in sending order, with event values cycling
  // 1, 2, 0.
  for (int event = 1; event <= eventCount; ++event) expected.push_back((expected.back() * 2 + event % 3) % 1000003);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.states, expected);
  EXPECT_TRUE(seen.allOnMain);
  EXPECT_FALSE(reducedOffMain.load());
}

TEST(FeedbackSystemThreads, ASubscriberOnAnotherThreadConnectsTheLoopOnTheMainThread) {
  std::atomic<int> feedbackCalls{0};
  std::atomic<bool> feedbackOffMain{false};
  PassthroughSubject<int> events;
  auto stream = system<int, int>(5, [](const int& state, const int& event) { return state + event; },
                                 {[&](const MainThreadStream<int>& states) {
                                   ++feedbackCalls;
                                   if (!isMainThread()) feedbackOffMain = true;
                                   return fromSubject<int, int>(events)(states);
                                 }});
  Seen seen;
  AnyCancellable subscription;
  // The thread is joined before any check, so only its subscription, queued on the main queue, is
  // pending.
  std::thread([&] { subscription = stream | sink([&](const int& state) { seen.add(state); }); }).join();
  EXPECT_EQ(feedbackCalls.load(), 0);  // the connection waits for the main queue
  EXPECT_EQ(seen.count(), 0u);

  EXPECT_TRUE(RunLoop::runMainUntil([&] { return seen.count() == 1; }));
  events.send(2);
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return seen.count() == 2; }));
  EXPECT_EQ(feedbackCalls.load(), 1);
  EXPECT_FALSE(feedbackOffMain.load());
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.states, (std::vector<int>{5, 7}));
  EXPECT_TRUE(seen.allOnMain);
}

TEST(FeedbackSystemThreads, CancelFromAnotherThreadEndsTheLoop) {
  PassthroughSubject<int> events;
  auto stream = system<int, int>(0, [](const int& state, const int& event) { return state + event; },
                                 {fromSubject<int, int>(events)});
  Seen seen;
  auto subscription = stream | sink([&](const int& state) { seen.add(state); });
  events.send(1);
  // The check right after the join shows that the cancel from the other thread removed the
  // subject's subscriber without waiting for the main queue.
  std::thread([&] { subscription.cancel(); }).join();
  EXPECT_EQ(events.subscriberCount(), 0u);
  events.send(1);
  // Running the main queue shows that nothing queued delivers the second event.
  RunLoop::drainMain();
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.states, (std::vector<int>{0, 1}));
}

TEST(FeedbackSystemThreads, ALoopCancelledBeforeItsStartReachedTheMainQueueNeverStarts) {
  std::atomic<int> feedbackCalls{0};
  PassthroughSubject<int> events;
  auto stream = system<int, int>(0, [](const int& state, const int& event) { return state + event; },
                                 {[&](const MainThreadStream<int>& states) {
                                   ++feedbackCalls;
                                   return fromSubject<int, int>(events)(states);
                                 }});
  Seen seen;
  std::thread([&] {
    auto subscription = stream | sink([&](const int& state) { seen.add(state); });
    subscription.cancel();
  }).join();
  // The queued start runs here, finds the loop cancelled and returns before calling any feedback.
  RunLoop::drainMain();
  EXPECT_EQ(feedbackCalls.load(), 0);
  EXPECT_EQ(seen.count(), 0u);
}
