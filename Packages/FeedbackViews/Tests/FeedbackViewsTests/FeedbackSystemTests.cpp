// The feedback system: events and proxy writes enter the loop through its dispatcher, the loop's
// states land in `state`, and the requests forms run one request feedback beside the dispatcher.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "FeedbackViews/FeedbackSystem.hpp"
#include "Streams/Create.hpp"
#include "Streams/Just.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/Sink.hpp"
#include "Streams/TestScheduler.hpp"
#include "Support.hpp"

namespace {

using FeedbackViews::FeedbackSystem;
using feedback_views_test::keptForTheProcess;
using platform::AnyPublisher;
using platform::Never;
using platform::TestScheduler;

using System = FeedbackSystem<std::string, std::string>;

// Appends each event, and logs every call, so that the order and the number of calls show.
struct LoggingReduce {
  // Shared through a pointer, so the copy of the reduce that the system keeps and the test's own
  // object log into one vector.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
  std::string operator()(const std::string& state, const std::string& event) const {
    calls->push_back(event);
    // For example, state "s" and event "a" give "sa".
    return state + event;
  }
};

TEST(FeedbackSystem, WithoutFeedbacksSendReachesReduceAndAProxyWriteReplacesTheStateWithoutIt) {
  TestScheduler scheduler;
  LoggingReduce reduce;
  auto system = keptForTheProcess(System::make(scheduler, "s", reduce, {}));
  // Runs what make scheduled, so the loop is running before the first event arrives.
  scheduler.run();
  system->send("a");
  scheduler.run();
  EXPECT_EQ(system->state(), "sa");
  // The write replaces the state; the log at the end holds only "a" and "b", which shows that
  // reduce never saw this write.
  system->proxy().setState("written");
  scheduler.run();
  EXPECT_EQ(system->state(), "written");
  system->send("b");
  scheduler.run();
  // "b" is reduced onto "written", not onto "sa", so the write entered the loop as the current
  // state.
  EXPECT_EQ(system->state(), "writtenb") << "the written state is the one the next event reduces";
  EXPECT_EQ(*reduce.calls, (std::vector<std::string>{"a", "b"}));
}

TEST(FeedbackSystem, AProxyWriteSetsExactlyTheWrittenValueWhateverReduceWouldMake) {
  TestScheduler scheduler;
  // This reduce always returns "fixed", so a write that went through reduce would leave "fixed"
  // rather than "written".
  auto system = keptForTheProcess(
      System::make(scheduler, "s", [](const std::string&, const std::string&) { return std::string("fixed"); }, {}));
  scheduler.run();
  system->proxy().setState("written");
  scheduler.run();
  EXPECT_EQ(system->state(), "written");
}

TEST(FeedbackSystem, EventsFromOneThreadAreReducedInOrderAndEachStateIsPublished) {
  TestScheduler scheduler;
  LoggingReduce reduce;
  auto system = keptForTheProcess(System::make(scheduler, "", reduce, {}));
  auto published = std::make_shared<std::vector<std::string>>();
  // The subscription lasts while `watching` lives, and its first value is the current state, "".
  auto watching = system->statePublisher() | platform::sink([published](const std::string& state) { published->push_back(state); });
  scheduler.run();
  for (const char* event : {"1", "2", "3"}) system->send(event);
  scheduler.run();
  EXPECT_EQ(*reduce.calls, (std::vector<std::string>{"1", "2", "3"}));
  // Trace: "" on subscription, "" again when the loop publishes its initial state at the run
  // before the sends, then "1", "12", "123", one per reduced event.
  EXPECT_EQ(*published, (std::vector<std::string>{"", "", "1", "12", "123"}))
      << "the current state, the initial state from the loop, then each reduced one";
}

TEST(FeedbackSystem, TwoProxiesAreSeparateValuesDrivingOneSystem) {
  TestScheduler scheduler;
  auto system = keptForTheProcess(System::make(scheduler, "", LoggingReduce(), {}));
  scheduler.run();
  // Each call makes a new proxy, but both send to the same system and read its current state.
  auto first = system->proxy();
  auto second = system->proxy();
  first.send("a");
  second.send("b");
  scheduler.run();
  // "a" was sent before "b" from one thread, so the reduced state is "ab", and both proxies read
  // it.
  EXPECT_EQ(first.state(), "ab");
  EXPECT_EQ(second.state(), "ab");
}

TEST(FeedbackSystem, GivenFeedbacksRunAfterTheDispatcherAndTheirEventsAreReduced) {
  TestScheduler scheduler;
  platform::PassthroughSubject<std::string, Never> fromFeedback;
  // The feedback ignores the states it gets and emits whatever is sent to the subject.
  System::Feedback feedback = [fromFeedback](const AnyPublisher<std::string, Never>&) {
    return AnyPublisher<std::string, Never>(fromFeedback);
  };
  auto system = keptForTheProcess(System::make(scheduler, "", LoggingReduce(), {feedback}));
  scheduler.run();
  fromFeedback.send("f");
  system->send("s");
  scheduler.run();
  // The subject's "f" was sent before the dispatcher's "s" and is reduced first, so the state is
  // "fs" and not "sf".
  EXPECT_EQ(system->state(), "fs");
}

// A state that names its requests: one request per pending word.
struct Document {
  using Request = std::string;
  std::string text;
  std::unordered_set<std::string> pending;
  // Each pending word is one request, so the requests are exactly the pending set.
  [[nodiscard]] std::unordered_set<Request> requests() const { return pending; }
};
// Document meets the concept through requests(); a plain string has no such member and does not.
static_assert(FeedbackViews::Requests<Document>);
static_assert(!FeedbackViews::Requests<std::string>);

Document appendWord(const Document& document, const std::string& word) {
  Document next = document;
  next.text += word;
  // Removing the word means the state no longer names the request once its event has been reduced.
  next.pending.erase(word);
  return next;
}

// Each request's effect delivers the request itself as an event, at once.
System::Effect echo(const std::string& request) {
  // just(request) emits the request once, as an event, on the immediate scheduler.
  return System::Effect(platform::just(request), platform::ImmediateScheduler());
}

// The forms that take only effects exist for states that name their requests, and no other.
template <typename SystemType, typename Effects>
concept MakesFromEffectsAlone = requires(typename SystemType::Reduce reduce, Effects effects) {
  // True only if make(state, reduce, effects), with no feedback list, compiles for the system
  // type.
  SystemType::make(std::declval<Document>(), reduce, effects);
};
template <typename SystemType, typename Effects>
concept MakesFromEffectsAloneOnAString = requires(typename SystemType::Reduce reduce, Effects effects) {
  SystemType::make(std::string(), reduce, effects);
};
static_assert(MakesFromEffectsAlone<FeedbackSystem<Document, std::string>, decltype(&echo)>);
// The same three-argument call on a string state does not compile, because a string names no
// requests.
static_assert(!MakesFromEffectsAloneOnAString<System, decltype(&echo)>);

TEST(FeedbackSystem, TheRequestsFormsRunTheRequestFeedbackBesideTheDispatcher) {
  ASSERT_TRUE(platform::isMainThread()) << "the request feedback's effects deliver on the main-thread scheduler";
  using DocumentSystem = FeedbackSystem<Document, std::string>;
  TestScheduler scheduler;
  auto started = std::make_shared<std::vector<std::string>>();
  auto effects = [started](const std::string& request) {
    started->push_back(request);
    return DocumentSystem::Effect(platform::just(request), platform::ImmediateScheduler());
  };
  // Each system starts with one pending request, "hello". Its effect sends "hello", which
  // appendWord adds to the text and removes from the pending set.
  const Document initial{"", {"hello"}};

  // Names the requests with an explicit function; the system below it uses Document::requests()
  // instead.
  auto withRequests = keptForTheProcess(DocumentSystem::make(
      scheduler, initial, appendWord, [](const Document& document) { return document.pending; }, effects));
  auto fromState = keptForTheProcess(DocumentSystem::make(scheduler, initial, appendWord, effects));
  scheduler.run();
  EXPECT_EQ(withRequests->state().text, "hello");
  EXPECT_EQ(fromState->state().text, "hello");
  // One start per system and no more: after "hello" is reduced, the request is gone from the
  // pending set.
  EXPECT_EQ(*started, (std::vector<std::string>{"hello", "hello"})) << "one effect per system";

  withRequests->send("!");
  scheduler.run();
  EXPECT_EQ(withRequests->state().text, "hello!") << "the dispatcher still feeds the loop";
}

TEST(FeedbackSystem, TheRequestsFormsWithoutASchedulerRunOnTheMainThread) {
  ASSERT_TRUE(platform::isMainThread());
  using DocumentSystem = FeedbackSystem<Document, std::string>;
  // Without a scheduler argument, and on the main thread, the state is already reduced when make
  // returns.
  auto system = keptForTheProcess(DocumentSystem::make(Document{"", {"at once"}}, appendWord, echo));
  EXPECT_EQ(system->state().text, "at once") << "on the main thread the main-thread scheduler runs everything inline";
}

TEST(FeedbackSystem, ForwardSendsUntilItsCancellableGoesAway) {
  TestScheduler scheduler;
  auto system = keptForTheProcess(System::make(scheduler, "", LoggingReduce(), {}));
  scheduler.run();
  platform::PassthroughSubject<std::string, Never> source;
  {
    // The subscription ends when `forwarding` is destroyed at the end of the block, so "c" is
    // never sent to the system.
    auto forwarding = source | FeedbackViews::forward(system);
    source.send("a");
    source.send("b");
  }
  source.send("c");
  scheduler.run();
  EXPECT_EQ(system->state(), "ab");

  auto forwarding = source | FeedbackViews::forward(system);
  source.send("d");
  // Cancelling stops forwarding in the same way, so "e" is dropped and the state ends as "abd".
  forwarding.cancel();
  source.send("e");
  scheduler.run();
  EXPECT_EQ(system->state(), "abd");
}

TEST(FeedbackSystem, ObjectWillChangeIsTheStatesPublisherMadeOnceUntilReplaced) {
  ASSERT_TRUE(platform::isMainThread());
  auto system = keptForTheProcess(System::make("", LoggingReduce(), {}));
  static_assert(platform::ObservableObject<System>);
  auto seen = std::make_shared<std::vector<std::string>>();
  // The first read makes the publisher from the state's publisher, which emits "" at once and then
  // "x".
  auto watching = system->objectWillChange() | platform::sink([seen](const std::string& state) { seen->push_back(state); });
  system->send("x");
  EXPECT_EQ(*seen, (std::vector<std::string>{"", "x"}));

  platform::PassthroughSubject<std::string, Never> replacement;
  // After this, objectWillChange() returns the replacement and no longer the state's publisher.
  system->setObjectWillChange(AnyPublisher<std::string, Never>(replacement));
  auto replaced = std::make_shared<std::vector<std::string>>();
  auto watchingReplacement = system->objectWillChange() | platform::sink([replaced](const std::string& state) { replaced->push_back(state); });
  replacement.send("r");
  EXPECT_EQ(*replaced, std::vector<std::string>{"r"});
}

}  // namespace
