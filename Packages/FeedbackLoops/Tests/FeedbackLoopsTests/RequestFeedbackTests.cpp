// Request feedbacks: which effects start, keep running or are cancelled as the requests of the
// states change, and which of their output reaches the feedback's subscriber.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "FeedbackLoops/FeedbackLoop.hpp"
#include "FeedbackLoops/RequestFeedback.hpp"
#include "Streams/HandleEvents.hpp"
#include "Streams/Just.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/Sink.hpp"
#include "Dispatch/DispatchQueue.hpp"
#include "Streams/TestScheduler.hpp"
#include "Support.hpp"

namespace {

using FeedbackLoops::FallibleEffectPublisher;
using FeedbackLoops::requestFeedback;
using feedback_loops_test::record;
using feedback_loops_test::TestError;
using platform::AnyPublisher;
using platform::Completion;
using platform::ImmediateScheduler;
using platform::PassthroughSubject;
using platform::TestScheduler;

using Requests = std::unordered_map<std::string, std::string>;  // identifier -> request
using Effect = FallibleEffectPublisher<std::string, TestError>;

// One started effect: the test sends its output and sees which requests reached it.
struct StartedEffect {
  // Counted from 1 across the whole log and never reused, so "start #n" and "cancel #n" entries
  // can be matched even when two effects carry the same request or an identifier returns.
  int number = 0;
  std::string request;
  // The test sends values or completions into this subject by hand; publisherOf wraps it so that
  // cancelling the effect is logged.
  PassthroughSubject<std::string, TestError> output;
  // Records the latest-request publisher the feedback handed to this effect; in the first test it
  // shows "r1" and then "r2" for identifier "a".
  feedback_loops_test::Recording<std::string, TestError> latestRequests;
};

// Starts effects that the test drives, and logs "start #n r" and "cancel #n" in order.
struct EffectLog {
  std::vector<std::string> order;
  std::vector<std::shared_ptr<StartedEffect>> started;

  std::shared_ptr<StartedEffect> start(const std::string& request) {
    auto effect = std::make_shared<StartedEffect>();
    // The number is the count of effects started so far plus one: the first effect is #1, the
    // second #2.
    effect->number = static_cast<int>(started.size()) + 1;
    effect->request = request;
    started.push_back(effect);
    // The start is logged when the factory is called, so a start that precedes a cancel in the log
    // means the new effect was made before the stale one was cancelled.
    order.push_back("start #" + std::to_string(effect->number) + " " + request);
    return effect;
  }
  template <typename S>
  Effect publisherOf(const std::shared_ptr<StartedEffect>& effect, S scheduler) {
    // Only cancellation is hooked, so a finished or failed effect adds nothing to the log. The
    // hook captures `this` and the number, not the effect, so the EffectLog must outlive every
    // subscription to the returned publisher.
    return Effect(effect->output | platform::handleEvents().receiveCancel([this, number = effect->number] {
                    order.push_back("cancel #" + std::to_string(number));
                  }),
                  scheduler);
  }
};

class DictionaryRequestFeedback : public testing::Test {
 protected:
  // The feedback under test, its effects delivering on `scheduler`, subscribed to `states`.
  template <typename S>
  feedback_loops_test::Recording<std::string, TestError> subscribe(S scheduler) {
    // The request function returns the state as is, so each map entry is an identifier with its
    // request. The effect factory gets that request plus a publisher of the identifier's later
    // requests.
    auto feedback = requestFeedback<Requests, std::string, TestError>(
        scheduler, [](const Requests& state) { return state; },
        [this, scheduler](const std::string& request, const AnyPublisher<std::string, TestError>& latestRequest) {
          auto effect = log.start(request);
          // Subscribing at once means the recording sees every request the effect receives from
          // its start onwards.
          effect->latestRequests = record(latestRequest);
          // The effect delivers on the feedback's own scheduler, so with a TestScheduler its
          // output waits for run().
          return log.publisherOf(effect, scheduler);
        });
    // The returned recording holds the subscription, so each test keeps it in `events` for the
    // whole test.
    return record(feedback(AnyPublisher<Requests, TestError>(states)));
  }

  PassthroughSubject<Requests, TestError> states;
  EffectLog log;
};

// Equal states start one effect. Changing "a" from r1 to r2 keeps that effect, and the new request
// reaches it through latestRequests.
TEST_F(DictionaryRequestFeedback, AnEqualRequestChangesNothingAndAChangedOneReachesTheRunningEffect) {
  auto events = subscribe(ImmediateScheduler());
  states.send({{"a", "r1"}});
  states.send({{"a", "r1"}});
  states.send({{"a", "r2"}});
  EXPECT_EQ(log.order, std::vector<std::string>{"start #1 r1"});
  EXPECT_EQ(log.started.at(0)->latestRequests.values(), (std::vector<std::string>{"r1", "r2"}));
}

// Same request, different identifier: the identifier alone decides what runs, so "b" gets effect
// #2 and "a"'s effect #1 is cancelled after that start.
TEST_F(DictionaryRequestFeedback, ANewIdentifierIsStartedBeforeTheStaleOneIsCancelled) {
  auto events = subscribe(ImmediateScheduler());
  states.send({{"a", "r1"}});
  states.send({{"b", "r1"}});
  EXPECT_EQ(log.order, (std::vector<std::string>{"start #1 r1", "start #2 r1", "cancel #1"}));
}

// The empty map cancels #1. The returning "a" then gets a new effect, #2, and a value later sent
// on #1's subject never reaches the subscriber.
TEST_F(DictionaryRequestFeedback, AnIdentifierThatLeavesAndReturnsGetsANewEffectAndTheOldOnesOutputIsDropped) {
  auto events = subscribe(ImmediateScheduler());
  states.send({{"a", "r1"}});
  states.send(Requests{});
  states.send({{"a", "r1"}});
  log.started.at(0)->output.send("from the first");
  log.started.at(1)->output.send("from the second");
  EXPECT_EQ(log.order, (std::vector<std::string>{"start #1 r1", "cancel #1", "start #2 r1"}));
  EXPECT_EQ(events.values(), std::vector<std::string>{"from the second"});
}

// Once the effect finishes, the same state does not restart it, because the identifier keeps its
// lifetime. The finish is not passed on: completion stays empty, which means nothing was recorded.
TEST_F(DictionaryRequestFeedback, AFinishedEffectPassesNothingAndKeepsItsLifetime) {
  auto events = subscribe(ImmediateScheduler());
  states.send({{"a", "r1"}});
  log.started.at(0)->output.send("value");
  log.started.at(0)->output.send(Completion<TestError>::finished());
  states.send({{"a", "r1"}});
  EXPECT_EQ(log.order, std::vector<std::string>{"start #1 r1"});
  EXPECT_EQ(events.values(), std::vector<std::string>{"value"});
  EXPECT_EQ(events.completion(), "");
}

TEST_F(DictionaryRequestFeedback, AFailureOfACurrentEffectFailsTheFeedback) {
  auto events = subscribe(ImmediateScheduler());
  states.send({{"a", "r1"}, {"b", "r2"}});
  // Iteration order of the map is unspecified, so index 1 may be "a"'s or "b"'s effect. Either one
  // is current, so both cases fail the feedback with "X5".
  log.started.at(1)->output.send(Completion<TestError>::failure(TestError{5}));
  EXPECT_EQ(events.completion(), "X5");
}

// Cancelling leaves two starts and two cancels (4 entries). The cancels are looked up with find
// because the test does not fix their order. State "c" starts nothing, and states ends with no
// subscriber.
TEST_F(DictionaryRequestFeedback, CancellingCancelsEveryEffectAndLaterOutputAndStatesAreIgnored) {
  auto events = subscribe(ImmediateScheduler());
  states.send({{"a", "r1"}, {"b", "r2"}});
  events.cancellable.cancel();
  log.started.at(0)->output.send("late");
  states.send({{"c", "r3"}});
  ASSERT_EQ(log.started.size(), 2u);
  EXPECT_EQ(log.order.size(), 4u);
  EXPECT_NE(std::find(log.order.begin(), log.order.end(), "cancel #1"), log.order.end());
  EXPECT_NE(std::find(log.order.begin(), log.order.end(), "cancel #2"), log.order.end());
  EXPECT_TRUE(events.values().empty());
  EXPECT_EQ(states.subscriberCount(), 0u);
}

TEST_F(DictionaryRequestFeedback, EffectOutputIsDeliveredThroughTheScheduler) {
  TestScheduler scheduler;
  auto events = subscribe(scheduler);
  states.send({{"a", "r1"}});
  scheduler.run();
  // The value is queued on the scheduler rather than delivered, so it appears only after the
  // second run().
  log.started.at(0)->output.send("value");
  EXPECT_TRUE(events.values().empty());
  scheduler.run();
  EXPECT_EQ(events.values(), std::vector<std::string>{"value"});
}

TEST_F(DictionaryRequestFeedback, ACompletionOfTheStatesGoesToTheSubscriberAtOnce) {
  TestScheduler scheduler;
  auto events = subscribe(scheduler);
  states.send({{"a", "r1"}});
  // The failure reaches the subscriber before the scheduler runs. The run at the end executes
  // whatever was still queued.
  states.send(Completion<TestError>::failure(TestError{7}));
  EXPECT_EQ(events.completion(), "X7") << "not held back behind the effects' scheduler";
  scheduler.run();
}

// just emits and finishes while it is being subscribed, before the feedback's subscription call
// has returned; the value must still be passed on.
TEST(RequestFeedback, OutputEmittedWhileTheEffectIsBeingSubscribedIsPassedOn) {
  PassthroughSubject<Requests, TestError> states;
  auto feedback = requestFeedback<Requests, std::string, TestError>(
      ImmediateScheduler(), [](const Requests& state) { return state; },
      [](const std::string& request, const AnyPublisher<std::string, TestError>&) {
        return Effect(platform::just<std::string, TestError>("at once " + request), ImmediateScheduler());
      });
  auto events = record(feedback(AnyPublisher<Requests, TestError>(states)));
  states.send({{"a", "r1"}});
  EXPECT_EQ(events.values(), std::vector<std::string>{"at once r1"});
}

// In the set form each element is both identifier and request. {"x"} to {"x","y"} starts only y,
// and {"y"} then cancels x's effect #1.
TEST(RequestFeedback, TheSetFormKeepsRequestsThatStayAndCancelsThoseThatLeave) {
  using Set = std::unordered_set<std::string>;
  PassthroughSubject<Set, TestError> states;
  EffectLog log;
  auto feedback = requestFeedback<Set, std::string, TestError>(
      ImmediateScheduler(), [](const Set& state) { return state; },
      [&log](const std::string& request) { return log.publisherOf(log.start(request), ImmediateScheduler()); });
  auto events = record(feedback(AnyPublisher<Set, TestError>(states)));
  states.send({"x"});
  states.send({"x", "y"});
  states.send({"y"});
  EXPECT_EQ(log.order, (std::vector<std::string>{"start #1 x", "start #2 y", "cancel #1"}));
  log.started.at(1)->output.send("from y");
  EXPECT_EQ(events.values(), std::vector<std::string>{"from y"});
}

// The default forms use the main-thread scheduler: on the main thread effects deliver at once.
TEST(RequestFeedback, TheDefaultSetFormDeliversOnTheMainThreadAtOnceWhenThere) {
  ASSERT_TRUE(platform::isMainThread());
  using Set = std::unordered_set<int>;
  PassthroughSubject<Set, platform::Never> states;
  auto feedback = requestFeedback<Set, int>([](const Set& state) { return state; }, [](const int& request) {
    // Request 4 becomes the single value 40.
    return FallibleEffectPublisher<int, platform::Never>(platform::just(request * 10), ImmediateScheduler());
  });
  auto events = record(feedback(AnyPublisher<Set, platform::Never>(states)));
  states.send(Set{4});
  EXPECT_EQ(events.values(), std::vector<int>{40});
}

// The scheduler comes from the context passed at subscription. Even with the effect's
// ImmediateScheduler, output waits for scheduler.run().
TEST(RequestFeedback, OnAContextEffectsDeliverOnTheContextsScheduler) {
  TestScheduler scheduler;
  PassthroughSubject<Requests, TestError> states;
  auto feedback = FeedbackLoops::requestFeedbackOnContext<TestScheduler, Requests, std::string, TestError>(
      [](const Requests& state) { return state; },
      [](const std::string& request, const AnyPublisher<std::string, TestError>&) {
        return Effect(platform::just<std::string, TestError>(request), ImmediateScheduler());
      });
  auto events = record(feedback(FeedbackLoops::ObservableSchedulerContext<TestScheduler, Requests, TestError>(states, scheduler)));
  states.send({{"a", "r1"}});
  EXPECT_TRUE(events.values().empty());
  scheduler.run();
  EXPECT_EQ(events.values(), std::vector<std::string>{"r1"});
}

// The lifetime table itself: output is passed on only for the current token of its identifier.
TEST(RequestLifetimeTracking, OutputOfAReplacedOrCancelledLifetimeIsDropped) {
  using Tracking = FeedbackLoops::RequestLifetimeTracking<ImmediateScheduler, std::string, std::string, std::string, TestError>;
  EffectLog log;
  // Shared so the sink's value callback can hold it by copy.
  auto seen = std::make_shared<std::vector<std::string>>();
  auto subscriber = std::make_shared<platform::Sink<std::string, TestError>>(
      nullptr, [seen](const std::string& value) { seen->push_back(value); });
  const Tracking tracking(
      [&log](const std::string& request, const AnyPublisher<std::string, TestError>&) {
        return log.publisherOf(log.start(request), ImmediateScheduler());
      },
      ImmediateScheduler(), subscriber);
  // Reads the identifier's current lifetime token inside state->perform, the same way the
  // tracking's own mutations reach the state. at() throws if the identifier has no lifetime.
  auto tokenOf = [&tracking](const std::string& identifier) {
    Tracking::Token token;
    tracking.state->perform([&](Tracking::TrackingState& state) {
      token = state.lifetimeByIdentifier.at(identifier).lifetimeIdentifier;
    });
    return token;
  };

  tracking.updateRequests({{"a", "r1"}});
  const auto first = tokenOf("a");
  // The empty set ends "a"'s lifetime, so re-adding it creates a new token.
  tracking.updateRequests(Tracking::Requests{});
  tracking.updateRequests({{"a", "r1"}});
  const auto second = tokenOf("a");
  EXPECT_NE(first, second);
  // Only the current (identifier, token) pair passes: `first` is stale and "b" was never
  // requested.
  tracking.deliverValue("a", first, "first lifetime");
  tracking.deliverValue("a", second, "second lifetime");
  tracking.deliverValue("b", second, "unknown identifier");
  EXPECT_EQ(*seen, std::vector<std::string>{"second lifetime"});

  // After cancel, deliveries and updates are ignored: "c" starts no effect, and the second cancel
  // logs nothing more.
  tracking.cancel();
  tracking.deliverValue("a", second, "after cancel");
  tracking.updateRequests({{"c", "r3"}});
  tracking.cancel();
  EXPECT_EQ(*seen, std::vector<std::string>{"second lifetime"});
  EXPECT_EQ(log.order, (std::vector<std::string>{"start #1 r1", "cancel #1", "start #2 r1", "cancel #2"}));
}

}  // namespace
