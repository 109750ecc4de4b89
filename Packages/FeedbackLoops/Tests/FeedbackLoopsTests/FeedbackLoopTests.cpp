// The loop operator: what the loop's subscribers and its feedbacks see, and in which order.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FeedbackLoops/FeedbackLoop.hpp"
#include "Streams/Create.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/Sink.hpp"
#include "Streams/TestScheduler.hpp"
#include "Support.hpp"

namespace {

using FeedbackLoops::Feedback;
using FeedbackLoops::feedbackLoop;
using feedback_loops_test::record;
using feedback_loops_test::TestError;
using platform::AnyPublisher;
using platform::Never;
using platform::PassthroughSubject;
using platform::TestScheduler;

// Order-sensitive, so that a swapped pair of events gives another state.
int reduce(int state, const int& event) { return state * 10 + event; }

// A feedback that ignores the state and emits what the test sends.
template <typename Failure>
Feedback<int, int, Failure> eventsFrom(PassthroughSubject<int, Failure> events) {
  // The states are ignored; each call wraps the captured subject, so the test drives this
  // feedback's events through its own handle.
  return [events](const AnyPublisher<int, Failure>&) { return AnyPublisher<int, Failure>(events); };
}

// Loops on virtual time. The subscriptions end with the test body; their cancels go through the
// scheduler, so it runs once more at the end, releasing the stages that hold it.
class FeedbackLoopOnTestScheduler : public testing::Test {
 protected:
  // TearDown runs after the test body's locals and their subscriptions are gone but before the
  // fixture's members are destroyed, so the queued cancels run while the scheduler still exists.
  void TearDown() override { scheduler.run(); }
  TestScheduler scheduler;
  PassthroughSubject<int, Never> events;
};

TEST_F(FeedbackLoopOnTestScheduler, FeedbacksThatNeverEmitGiveOnlyTheInitialState) {
  // With no events, 7 is the only state, and the completion stays "" because the feedback never
  // finishes.
  auto loop = feedbackLoop(scheduler, 7, reduce, std::vector{eventsFrom(events)});
  auto states = record(loop);
  scheduler.run();
  EXPECT_EQ(states.values(), std::vector<int>{7});
  EXPECT_EQ(states.completion(), "");
}

TEST_F(FeedbackLoopOnTestScheduler, EventsAreReducedInArrivalOrderFromThePreviousState) {
  auto loop = feedbackLoop(scheduler, 1, reduce, std::vector{eventsFrom(events)});
  auto states = record(loop);
  scheduler.run();
  events.send(2);
  events.send(3);
  scheduler.run();
  // 1 -> 1*10+2 = 12 -> 12*10+3 = 123; the reverse order would give 13 and then 132.
  EXPECT_EQ(states.values(), (std::vector<int>{1, 12, 123}));
}

TEST_F(FeedbackLoopOnTestScheduler, NothingIsSubscribedBeforeTheLoopIsAndEveryFeedbackIsCalledOnce) {
  int calls = 0;
  // The count shows that the feedback function runs once for the loop, not once per subscriber.
  Feedback<int, int, Never> counted = [&calls, events = events](const AnyPublisher<int, Never>&) {
    ++calls;
    return AnyPublisher<int, Never>(events);
  };
  auto loop = feedbackLoop(scheduler, 0, reduce, std::vector{counted});
  scheduler.run();
  // Building the loop and running the scheduler subscribes nothing; only the first subscriber
  // starts it.
  EXPECT_EQ(events.subscriberCount(), 0u);
  auto first = record(loop);
  scheduler.run();
  EXPECT_EQ(events.subscriberCount(), 1u);
  events.send(1);
  scheduler.run();
  auto second = record(loop);
  scheduler.run();
  events.send(2);
  scheduler.run();
  EXPECT_EQ(calls, 1);
  // 0, then 0*10+1 = 1, then 1*10+2 = 12.
  EXPECT_EQ(first.values(), (std::vector<int>{0, 1, 12}));
  EXPECT_EQ(second.values(), std::vector<int>{12}) << "a late subscriber sees neither the initial nor earlier states";
  EXPECT_EQ(events.subscriberCount(), 1u) << "the subscribers share one running loop";
}

// Feedbacks get each new state on the thread of its event, right after reduce; subscribers get
// it through the scheduler, so after the feedbacks.
TEST(FeedbackLoop, FeedbacksSeeEachStateBeforeTheLoopsSubscribers) {
  // Shared, so that every copy of the lambdas that capture it appends to one log.
  auto order = std::make_shared<std::vector<std::string>>();
  PassthroughSubject<int, Never> events;
  // Watches the state from the moment the loop subscribes it; emits no events.
  Feedback<int, int, Never> watcher = [order](const AnyPublisher<int, Never>& states) {
    return AnyPublisher<int, Never>(platform::create<int, Never>([order, states](const platform::Emitter<int, Never>&) {
      return states | platform::sink([order](const int& state) { order->push_back("feedback " + std::to_string(state)); });
    }));
  };
  // Work scheduled here runs at once, so every delivery happens inside send and the order can be
  // checked straight after the sends.
  auto loop = feedbackLoop(platform::ImmediateScheduler(), 0, reduce, std::vector{watcher, eventsFrom(events)});
  auto subscriber = loop | platform::sink([order](const int& state) { order->push_back("subscriber " + std::to_string(state)); });
  events.send(4);
  events.send(5);
  // Two entries for the initial state, then one feedback entry and one subscriber entry for each
  // of 4 (0*10+4) and 45 (4*10+5).
  ASSERT_EQ(order->size(), 6u);
  // Both get the initial state while the loop connects; which first is the stream library's affair.
  EXPECT_EQ((std::set<std::string>{order->at(0), order->at(1)}), (std::set<std::string>{"feedback 0", "subscriber 0"}));
  EXPECT_EQ(std::vector<std::string>(order->begin() + 2, order->end()),
            (std::vector<std::string>{"feedback 4", "subscriber 4", "feedback 45", "subscriber 45"}));
}

TEST_F(FeedbackLoopOnTestScheduler, AFailingFeedbackFailsTheLoopAfterTheStatesBeforeIt) {
  PassthroughSubject<int, TestError> failing;
  PassthroughSubject<int, TestError> other;
  auto loop = feedbackLoop(scheduler, 0, reduce, std::vector{eventsFrom(failing), eventsFrom(other)});
  auto states = record(loop);
  scheduler.run();
  failing.send(1);
  other.send(2);
  failing.send(platform::Completion<TestError>::failure(TestError{3}));
  other.send(4);
  scheduler.run();
  // 0, 0*10+1 = 1, 1*10+2 = 12; the 4 sent after the failure is not reduced, so there is no 124.
  EXPECT_EQ(states.values(), (std::vector<int>{0, 1, 12}));
  EXPECT_EQ(states.completion(), "X3");
  EXPECT_EQ(other.subscriberCount(), 0u) << "the other feedbacks are cancelled";
}

TEST_F(FeedbackLoopOnTestScheduler, FinishesWhenEveryFeedbackHasFinished) {
  PassthroughSubject<int, Never> first;
  PassthroughSubject<int, Never> second;
  auto loop = feedbackLoop(scheduler, 0, reduce, std::vector{eventsFrom(first), eventsFrom(second)});
  auto states = record(loop);
  scheduler.run();
  first.send(platform::Completion<Never>::finished());
  second.send(1);
  scheduler.run();
  // One finished feedback leaves the loop running; "" means no completion has been recorded.
  EXPECT_EQ(states.completion(), "");
  second.send(platform::Completion<Never>::finished());
  scheduler.run();
  // Only 0 and 0*10+1 = 1: finishing adds no state.
  EXPECT_EQ(states.values(), (std::vector<int>{0, 1}));
  EXPECT_EQ(states.completion(), "|");
}

TEST_F(FeedbackLoopOnTestScheduler, AFeedbackThatSubscribesLateGetsTheLatestStateFirst) {
  std::optional<AnyPublisher<int, Never>> keptStates;
  // Keeps the states publisher the loop handed over, so it can be subscribed after the loop has
  // already produced states.
  Feedback<int, int, Never> late = [&](const AnyPublisher<int, Never>& states) {
    keptStates = states;
    return AnyPublisher<int, Never>(events);
  };
  auto loop = feedbackLoop(scheduler, 0, reduce, std::vector{late});
  auto states = record(loop);
  scheduler.run();
  events.send(1);
  events.send(2);
  scheduler.run();
  ASSERT_TRUE(keptStates);
  auto seenLate = record(*keptStates);
  scheduler.run();
  events.send(3);
  scheduler.run();
  // The late subscription starts at the latest state, 12, not at 0 or 1, and then gets 12*10+3 =
  // 123.
  EXPECT_EQ(seenLate.values(), (std::vector<int>{12, 123}));
}

TEST_F(FeedbackLoopOnTestScheduler, SubscriptionsAndDeliveriesGoThroughTheScheduler) {
  auto loop = feedbackLoop(scheduler, 0, reduce, std::vector{eventsFrom(events)});
  auto states = record(loop);
  // Before the scheduler runs, even the subscription is pending, so not even the initial state has
  // arrived.
  EXPECT_TRUE(states.values().empty());
  scheduler.run();
  events.send(1);
  EXPECT_EQ(states.values(), std::vector<int>{0}) << "reduced at once, delivered only when the scheduler runs";
  scheduler.run();
  EXPECT_EQ(states.values(), (std::vector<int>{0, 1}));
}

TEST_F(FeedbackLoopOnTestScheduler, CancellingTheLastSubscriberCancelsTheFeedbacks) {
  auto loop = feedbackLoop(scheduler, 0, reduce, std::vector{eventsFrom(events)});
  auto states = record(loop);
  scheduler.run();
  ASSERT_EQ(events.subscriberCount(), 1u);
  states.cancellable.cancel();
  // The cancel is itself scheduled, so the subject keeps counting its subscriber until this run.
  scheduler.run();
  EXPECT_EQ(events.subscriberCount(), 0u);
}

}  // namespace
