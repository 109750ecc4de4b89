// The feedback-loop system on the main thread (the test's own thread), where everything the
// main-thread streams deliver arrives inside the call that caused it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Feedbacks.hpp"
#include "ReactiveFeedback/System.hpp"
#include "Streams/AnySubscriber.hpp"
#include "Streams/Sink.hpp"

using namespace platform;
using reactive_feedback_test::answering;
using reactive_feedback_test::fromSubject;

namespace {

// Each call is counted in the shared counter. The default gives every call of adding its own
// counter, which the caller then cannot read.
Reducer<int, int> adding(std::shared_ptr<int> calls = std::make_shared<int>(0)) {
  return [calls](const int& state, const int& event) {
    ++*calls;
    return state + event;
  };
}

std::string joined(const std::vector<std::string>& entries) {
  std::string text;
  // Puts one space between entries and none before the first, so {"a", "b"} becomes "a b".
  for (const auto& entry : entries) text += (text.empty() ? "" : " ") + entry;
  return text;
}

template <typename State>
struct Recorder {
  // Held through a shared pointer so the sink's closure and the test read the same vector.
  std::shared_ptr<std::vector<State>> seen = std::make_shared<std::vector<State>>();
  AnyCancellable subscription;

  void subscribe(const MainThreadStream<State>& stream) {
    subscription = stream | sink([seen = seen](const State& state) { seen->push_back(state); });
  }
};

}  // namespace

TEST(FeedbackSystem, InitialStateFirstThenOneReducedStatePerEventInArrivalOrder) {
  struct Case {
    const char* name;
    std::vector<int> events;
    std::vector<int> states;
  };
  // Each case starts at 10 and adds the events in order: 10+3=13, 13-7=6, 6+100=106. Equal events
  // are not merged.
  const std::vector<Case> cases{
      {"no event", {}, {10}},
      {"one event", {5}, {10, 15}},
      {"equal events each give a state", {1, 1, 1}, {10, 11, 12, 13}},
      {"order kept", {3, -7, 100}, {10, 13, 6, 106}},
  };
  for (const Case& testCase : cases) {
    PassthroughSubject<int> events;
    Recorder<int> recorder;
    // Subscribing on the main thread connects the loop inside this call, so the initial state is
    // recorded at once.
    recorder.subscribe(system<int, int>(10, adding(), {fromSubject<int, int>(events)}));
    // Each send is reduced and delivered before it returns, so the check needs no waiting.
    for (const int event : testCase.events) events.send(event);
    EXPECT_EQ(*recorder.seen, testCase.states) << testCase.name;
  }
}

TEST(FeedbackSystem, NothingRunsBeforeTheFirstSubscriber) {
  auto feedbackCalls = std::make_shared<int>(0);
  PassthroughSubject<int> events;
  auto stream = system<int, int>(0, adding(),
                                 {[feedbackCalls, events](const MainThreadStream<int>& states) {
                                   ++*feedbackCalls;
                                   return fromSubject<int, int>(events)(states);
                                 }});
  // With no loop there is no subscriber on the subject, so this event reaches nobody.
  events.send(1);
  EXPECT_EQ(*feedbackCalls, 0);
  EXPECT_EQ(events.subscriberCount(), 0u);
  Recorder<int> recorder;
  recorder.subscribe(stream);
  EXPECT_EQ(*feedbackCalls, 1);
  EXPECT_EQ(*recorder.seen, std::vector<int>{0});  // the event sent before connecting is gone
}

// A feedback that answers a state at once must not overtake that state: every subscriber sees
// the states in the order they were made, and the feedbacks see each one first.
TEST(FeedbackSystem, AFeedbackAnsweringAtOnceSeesEachStateBeforeTheSubscribersInOrder) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto countUpToThree = answering<int, int>([log](const int& state) -> std::optional<int> {
    log->push_back("feedback " + std::to_string(state));
    return state < 3 ? std::optional(1) : std::nullopt;
  });
  // The feedback sees 0 on connecting and answers 1, which waits until 0 has reached the
  // subscriber. Each reduced state then reaches the feedback first, up to 3, which gets no answer.
  auto stream = system<int, int>(0, adding(), {countUpToThree});
  auto first = stream | sink([log](const int& state) { log->push_back("first " + std::to_string(state)); });
  EXPECT_EQ(joined(*log), "feedback 0 first 0 feedback 1 first 1 feedback 2 first 2 feedback 3 first 3");

  log->clear();
  // The shared stream replays 3. No feedback line appears because the loop is not connected again.
  auto second = stream | sink([log](const int& state) { log->push_back("second " + std::to_string(state)); });
  EXPECT_EQ(joined(*log), "second 3");  // the latest state, from the running loop
}

TEST(FeedbackSystem, SeveralFeedbacksEventsAreReducedOneAtATime) {
  PassthroughSubject<std::string> typed;
  auto echo = answering<std::string, std::string>([](const std::string& state) -> std::optional<std::string> {
    if (!state.empty() && state.back() == 'a') return std::string("!");
    return std::nullopt;
  });
  auto reduce = [](const std::string& state, const std::string& event) { return state + event; };
  Recorder<std::string> recorder;
  // The echo answers any state ending in a, so "a" becomes "a!" before "b" is reduced, because
  // typed.send returns only after the answer has been drained.
  recorder.subscribe(system<std::string, std::string>("", reduce, {fromSubject<std::string, std::string>(typed), echo}));
  typed.send("a");
  typed.send("b");
  typed.send("a");
  EXPECT_EQ(*recorder.seen, (std::vector<std::string>{"", "a", "a!", "a!b", "a!ba", "a!ba!"}));
}

TEST(FeedbackSystem, SubscribersShareOneLoopAndTheNextAfterTheLastLeftStartsAfresh) {
  auto feedbackCalls = std::make_shared<int>(0);
  auto reductions = std::make_shared<int>(0);
  PassthroughSubject<int> events;
  auto stream = system<int, int>(0, adding(reductions),
                                 {[feedbackCalls, events](const MainThreadStream<int>& states) {
                                   ++*feedbackCalls;
                                   return fromSubject<int, int>(events)(states);
                                 }});
  Recorder<int> first;
  Recorder<int> second;
  first.subscribe(stream);
  events.send(4);
  second.subscribe(stream);
  events.send(1);
  // The second subscriber joins the running loop and gets its latest state, 4, instead of the
  // initial 0.
  EXPECT_EQ(*first.seen, (std::vector<int>{0, 4, 5}));
  EXPECT_EQ(*second.seen, (std::vector<int>{4, 5}));
  EXPECT_EQ(*feedbackCalls, 1);
  EXPECT_EQ(*reductions, 2);  // once per event, whatever the number of subscribers

  first.subscription.cancel();
  second.subscription.cancel();
  // The last subscriber leaving cancels the loop, which cancels its feedbacks' subscriptions to
  // the subject.
  EXPECT_EQ(events.subscriberCount(), 0u);
  events.send(100);
  EXPECT_EQ(*reductions, 2);

  Recorder<int> third;
  third.subscribe(stream);
  events.send(2);
  // A new loop starts from 0 again, not from 5, and calls the feedback a second time.
  EXPECT_EQ(*third.seen, (std::vector<int>{0, 2}));
  EXPECT_EQ(*feedbackCalls, 2);
}

TEST(FeedbackSystem, ASubscriberLeavingDuringADeliveryStopsTheLoop) {
  auto reductions = std::make_shared<int>(0);
  auto forever = answering<int, int>([](const int&) { return std::optional(1); });
  auto stream = system<int, int>(0, adding(reductions), {forever});
  std::vector<int> seen;
  Sink<int, Never>* leaving = nullptr;
  auto subscriber = std::make_shared<Sink<int, Never>>(nullptr, [&](const int& state) {
    seen.push_back(state);
    if (state == 2) leaving->cancel();
  });
  // Set before subscribing so the closure can cancel its own sink when it sees 2.
  leaving = subscriber.get();
  // The feedback answers every state, so the drain loop ends only because cancel sets the flag it
  // checks before each step.
  stream.subscribe(subscriber);  // returns only because the loop stops
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  // States 1 and 2 were reduced. The event answering 2 stays queued once the loop is cancelled.
  EXPECT_EQ(*reductions, 2);
}

// The loop itself honours demand: states made while the subscriber asks for none wait.
TEST(FeedbackSystem, StatesBeyondTheDemandWaitUntilAsked) {
  PassthroughSubject<int> events;
  // The publisher is used directly, without the shared replaying layer, so the loop's own demand
  // handling is what gets checked.
  auto definition = std::make_shared<const details::FeedbackLoopDefinition<int, int>>(
      details::FeedbackLoopDefinition<int, int>{0, adding(), {fromSubject<int, int>(events)}});
  std::vector<int> seen;
  std::shared_ptr<Subscription> subscription;
  AnySubscriber<int, Never> subscriber([&](std::shared_ptr<Subscription> link) { subscription = std::move(link); },
                                       [&](const int& state) {
                                         seen.push_back(state);
                                         return Demand::none();
                                       },
                                       nullptr);
  details::FeedbackLoopPublisher<int, int>(definition).subscribe(subscriber.asSubscriber());
  ASSERT_TRUE(subscription);
  EXPECT_TRUE(seen.empty());  // not started without demand
  subscription->request(Demand::max(2));
  events.send(1);
  // With the demand of 2 spent on 0 and 1, the event 2 is still reduced, to 3, but that state
  // waits in the outbox.
  events.send(2);
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
  // The new demand releases the waiting 3 at once, leaving 4 of the 5.
  subscription->request(Demand::max(5));
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 3}));
  events.send(3);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 3, 6}));
  // Cancelling drops the loop's listeners, so the subject loses its subscriber and 4 is never
  // reduced.
  subscription->cancel();
  events.send(4);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 3, 6}));
  EXPECT_EQ(events.subscriberCount(), 0u);
}
