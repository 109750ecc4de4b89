/*
 * Behaviour tests for each operator, many written as scripts: expectScripts passes each input
 * script to run with the chain builder and compares the rendered output, where numbers are values,
 * | is a finish and Xn is a failure with error code n, as catchError's test turning X3 into 103
 * shows. Other tests drive TestSource subscriptions by hand to check demand totals, cancellation
 * and re-entrant sends. The closing tests compose the operators into a feedback loop on virtual
 * time and check in which order the feedbacks and the subscribers see each state.
 */
#include <string>
#include <vector>

#include "Support.hpp"

using namespace platform;
using streams_test::makeRecorder;
using streams_test::render;
using streams_test::run;
using streams_test::TestError;
using streams_test::TestSource;

namespace {

struct ScriptCase {
  std::string input;
  std::string expected;
};

template <typename Build>
void expectScripts(const Build& build, const std::vector<ScriptCase>& cases) {
  // Printing the input names the failing script among the cases.
  for (const auto& each : cases) EXPECT_EQ(run(build, each.input), each.expected) << "input: " << each.input;
}

}  // namespace

TEST(Map, TransformsEachValueAndPassesTheEndOn) {
  expectScripts([](const TestSource<int>& source) { return source | map([](int value) { return value * 2; }); },
                {{"1 2 |", "2 4 |"}, {"1 X3", "2 X3"}, {"|", "|"}, {"", ""}});
  EXPECT_EQ(run([](const TestSource<int>& source) { return source | map([](int value) { return std::to_string(value) + "!"; }); },
                "7 |"),
            "7! |");
}

TEST(Map, PassesDemandStraightThrough) {
  TestSource<int> source;
  auto recorder = makeRecorder<int>(Demand::max(2));
  (source | map([](int value) { return value; })).subscribe(recorder);
  // No demand is added or held back: 2 at subscription, then 2 + 3 = 5 upstream.
  EXPECT_EQ(source.last()->totalRequested(), Demand::max(2));
  recorder->request(Demand::max(3));
  EXPECT_EQ(source.last()->totalRequested(), Demand::max(5));
}

TEST(Scan, EmitsEachRunningResultWithoutTheSeed) {
  expectScripts([](const TestSource<int>& source) { return source | scan(0, [](int sum, int value) { return sum + value; }); },
                {{"2 3 |", "2 5 |"}, {"2 X1", "2 X1"}, {"|", "|"}});
}

TEST(Scan, EachSubscriptionStartsFromTheSeed) {
  PassthroughSubject<int> subject;
  auto sums = subject | scan(10, [](int sum, int value) { return sum + value; });
  auto first = makeRecorder<int, Never>();
  sums.subscribe(first);
  subject.send(1);
  auto second = makeRecorder<int, Never>();
  sums.subscribe(second);
  subject.send(2);
  // Each subscription keeps its own sum: the first gets 10 + 1 = 11, then 11 + 2 = 13; the second
  // starts again from 10 and gets 12.
  EXPECT_EQ(first->values, (std::vector<int>{11, 13}));
  EXPECT_EQ(second->values, std::vector<int>{12});
}

TEST(HandleEvents, RunsEachHookJustBeforeTheEventGoesOn) {
  std::vector<std::string> log;
  TestSource<int> source;
  auto watched = source | handleEvents()
                              .receiveSubscription([&](Subscription&) { log.push_back("subscription"); })
                              .receiveOutput([&](int value) { log.push_back("output " + std::to_string(value)); })
                              .receiveCompletion([&](const Completion<TestError>&) { log.push_back("completion"); })
                              .receiveCancel([&] { log.push_back("cancel"); })
                              .receiveRequest([&](Demand demand) { log.push_back("request " + demand.description()); });
  auto cancellable = watched | sink([&](const Completion<TestError>&) { log.push_back("sink completion"); },
                                    [&](const int& value) { log.push_back("sink " + std::to_string(value)); });
  source.last()->send(1);
  source.last()->finish();
  source.last()->finish();  // a second completion is ignored
  cancellable.cancel();     // after the end: no cancel hook
  // Each hook runs before the event goes on, so "output 1" comes before "sink 1"; the sink's
  // unlimited request passes through the request hook.
  EXPECT_EQ(log, (std::vector<std::string>{"subscription", "request unlimited", "output 1", "sink 1", "completion",
                                           "sink completion"}));
}

TEST(HandleEvents, RunsTheCancelHookOnce) {
  int cancels = 0;
  PassthroughSubject<int> subject;
  auto cancellable = subject | handleEvents().receiveCancel([&] { ++cancels; }) | sink([](const int&) {});
  cancellable.cancel();
  cancellable.cancel();
  // The hook runs on the first cancel only.
  EXPECT_EQ(cancels, 1);
}

TEST(Print, WritesOneLinePerEventEachFollowedByALineFeed) {
  streams_test::TextCollector collector;
  TestSource<int> source;
  // The second demand is what the recorder returns for each value, which print logs as a
  // synchronous request.
  auto recorder = makeRecorder<int>(Demand::max(1), Demand::max(1));
  (source | print("tag", collector)).subscribe(recorder);
  source.last()->send(5);
  recorder->request(Demand::unlimited());
  source.last()->failWith(TestError{2});
  EXPECT_EQ(collector.text(),
            "tag: receive subscription: (TestSource)\n"
            "tag: request max: (1)\n"
            "tag: receive value: (5)\n"
            "tag: request max: (1) (synchronous)\n"
            "tag: request unlimited\n"
            "tag: receive error: (TestError(2))\n");
  // Every line is one write and its line feed another.
  ASSERT_EQ(collector.writes->size(), 12u);
  // Entry 1 is the line feed written after the first line.
  EXPECT_EQ((*collector.writes)[1], "\n");
}

TEST(Print, WithoutPrefixWritesNoColonAndShowsFinishAndCancel) {
  streams_test::TextCollector finished;
  auto done = just(1) | print("", finished) | sink([](const int&) {});
  // With an empty prefix, lines start with the event itself, with no colon.
  EXPECT_EQ(finished.text(), "receive subscription: (Just)\nrequest unlimited\nreceive value: (1)\nreceive finished\n");

  streams_test::TextCollector cancelled;
  PassthroughSubject<std::optional<std::string>> subject;
  auto cancellable = subject | print("p", cancelled) | sink([](const std::optional<std::string>&) {});
  subject.send(std::string("a"));
  subject.send(std::nullopt);
  cancellable.cancel();
  EXPECT_EQ(cancelled.text(),
            "p: receive subscription: (PassthroughSubject)\np: request unlimited\n"
            "p: receive value: (Optional(\"a\"))\np: receive value: (nil)\np: receive cancel\n");
}

TEST(Prepend, SendsTheValueFirstThenSubscribesTheUpstream) {
  expectScripts([](const TestSource<int>& source) { return source | prepend(0); },
                {{"1 2 |", "0 1 2 |"}, {"X4", "0 X4"}, {"", "0"}});
}

TEST(Prepend, SubscribesTheUpstreamOnlyAfterTheValueWentOutAndCarriesDemandOver) {
  TestSource<int> source;
  auto recorder = makeRecorder<int>(Demand::none());
  (source | prepend(0)).subscribe(recorder);
  // With no demand prepend cannot send its value, so the upstream is not yet subscribed.
  EXPECT_EQ(source.subscriptionCount(), 0u);
  recorder->request(Demand::max(3));
  ASSERT_EQ(source.subscriptionCount(), 1u);
  EXPECT_EQ(recorder->values, std::vector<int>{0});
  // The request of 3 was partly spent on the prepended 0, so the upstream gets the remaining 3 - 1
  // = 2.
  EXPECT_EQ(source.last()->totalRequested(), Demand::max(2));
  recorder->cancel();
  EXPECT_TRUE(source.last()->isCancelled());
}

// On the immediate scheduler subscribeOn and receiveOn pass everything through at once, also
// where prepend and share subscribe past them.
TEST(Prepend, OverInlineSchedulingStagesKeepsDemandValuesCompletionAndCancel) {
  TestSource<int> source;
  auto recorder = makeRecorder<int>(Demand::none());
  (source | subscribeOn(ImmediateScheduler()) | receiveOn(ImmediateScheduler()) | prepend(0)).subscribe(recorder);
  EXPECT_EQ(source.subscriptionCount(), 0u);
  recorder->request(Demand::max(2));
  ASSERT_EQ(source.subscriptionCount(), 1u);
  // Of the 2 requested, the prepended 0 takes one, so the upstream sees 1.
  EXPECT_EQ(source.last()->totalRequested(), Demand::max(1));
  source.last()->send(1);
  recorder->request(Demand::max(1));
  // The later request of 1 passes straight through, making 2 in total.
  EXPECT_EQ(source.last()->totalRequested(), Demand::max(2));
  source.last()->send(2);
  recorder->cancel();
  EXPECT_TRUE(source.last()->isCancelled());
  EXPECT_EQ(render(*recorder), "0 1 2");
  // Same scripts with the two scheduling stages in the other order.
  expectScripts([](const TestSource<int>& each) { return each | receiveOn(ImmediateScheduler()) | subscribeOn(ImmediateScheduler()) | prepend(0); },
                {{"1 2 |", "0 1 2 |"}, {"X4", "0 X4"}});
}

TEST(Share, OverInlineSchedulingStagesConnectsOnceAndCancelsWhenTheLastSubscriberLeaves) {
  TestSource<int> source;
  auto shared = source | subscribeOn(ImmediateScheduler()) | prepend(0) | receiveOn(ImmediateScheduler()) | share();
  auto first = makeRecorder<int>();
  auto second = makeRecorder<int>();
  shared.subscribe(first);
  ASSERT_EQ(source.subscriptionCount(), 1u);
  // share asks its upstream for unlimited demand whatever its subscribers ask.
  EXPECT_EQ(source.last()->totalRequested(), Demand::unlimited());
  shared.subscribe(second);
  source.last()->send(1);
  first->cancel();
  // One subscriber remains, so the upstream stays subscribed.
  EXPECT_FALSE(source.last()->isCancelled());
  source.last()->send(2);
  second->cancel();
  EXPECT_TRUE(source.last()->isCancelled());
  EXPECT_EQ(render(*first), "0 1");
  // Only the first subscriber, which caused the connection, sees prepend's 0; the second joined
  // after it went out.
  EXPECT_EQ(render(*second), "1 2");
}

TEST(CatchError, SwitchesToTheHandlersPublisherOnFailureOnly) {
  const auto build = [](const TestSource<int>& source) {
    return source | catchError([](const TestError& error) { return just(100 + error.code); });
  };
  // A finish passes through unchanged, and only a failure calls the handler, whose value is 100 +
  // 3 = 103.
  expectScripts(build, {{"1 X3", "1 103 |"}, {"1 2 |", "1 2 |"}});
}

TEST(CatchError, TheReplacementGetsTheDemandThatWasLeft) {
  TestSource<int> first;
  TestSource<int> second;
  auto recorder = makeRecorder<int>(Demand::max(3));
  (first | catchError([&](const TestError&) { return second; })).subscribe(recorder);
  first.last()->send(1);
  first.last()->failWith(TestError{1});
  ASSERT_EQ(second.subscriptionCount(), 1u);
  // 3 were demanded and 1 was delivered, so the replacement is asked for 3 - 1 = 2.
  EXPECT_EQ(second.last()->totalRequested(), Demand::max(2));
  second.last()->send(2);
  second.last()->failWith(TestError{9});
  // The replacement's own failure passes on as X9; the handler does not run again.
  EXPECT_EQ(render(*recorder), "1 2 X9");
}

TEST(MergeMany, InterleavesAndFinishesWhenEveryChildFinished) {
  TestSource<int> a, b;
  auto recorder = makeRecorder<int>();
  mergeMany(std::vector<TestSource<int>>{a, b}).subscribe(recorder);
  a.last()->send(1);
  b.last()->send(2);
  a.last()->finish();
  a.last()->send(3);
  EXPECT_FALSE(recorder->finished);
  b.last()->send(4);
  b.last()->finish();
  // After a finished, its 3 is not delivered, and the merge finishes only once b has finished too.
  EXPECT_EQ(render(*recorder), "1 2 4 |");
}

TEST(MergeMany, FirstFailureFailsTheMergeAndCancelsEveryChild) {
  TestSource<int> a, b, c;
  auto recorder = makeRecorder<int>();
  mergeMany(std::vector<TestSource<int>>{a, b, c}).subscribe(recorder);
  a.last()->send(1);
  b.last()->failWith(TestError{7});
  c.last()->send(2);
  EXPECT_EQ(render(*recorder), "1 X7");
  EXPECT_TRUE(a.last()->isCancelled());
  // The first failure ends the merge, cancels the other children, and c's later 2 is not
  // delivered.
  EXPECT_TRUE(c.last()->isCancelled());
}

TEST(MergeMany, OfNoneFinishesAtOnce) {
  auto recorder = makeRecorder<int>(Demand::none());
  mergeMany(std::vector<TestSource<int>>{}).subscribe(recorder);
  // With no children, the merge finishes even without demand.
  EXPECT_EQ(render(*recorder), "|");
}

TEST(MergeMany, NeverSendsBeyondDemandAndDeliversTheRestLater) {
  TestSource<int> a, b;
  auto recorder = makeRecorder<int>(Demand::max(1));
  mergeMany(std::vector<TestSource<int>>{a, b}).subscribe(recorder);
  a.last()->send(1);
  b.last()->send(2);  // asked of both: waits in the merge
  a.last()->finish();
  b.last()->finish();
  // The child finishes wait behind the held 2, so the merge cannot finish yet.
  EXPECT_EQ(render(*recorder), "1");
  recorder->request(Demand::max(1));
  // One more unit of demand releases 2, and then the merge's finish.
  EXPECT_EQ(render(*recorder), "1 2 |");
}

TEST(MergeMany, AValueSentFromInsideADeliveryWaitsItsTurn) {
  PassthroughSubject<int> a, b;
  std::vector<int> seen;
  auto cancellable = mergeMany(std::vector<PassthroughSubject<int>>{a, b}) | sink([&](const int& value) {
                       seen.push_back(value);
                       if (value == 1) b.send(2);
                       seen.push_back(-value);
                     });
  a.send(1);
  // The 2 sent during the delivery of 1 is delivered only after that delivery returns, so -1 comes
  // before 2.
  EXPECT_EQ(seen, (std::vector<int>{1, -1, 2, -2}));
}

// Demand a subscriber returns for each value reaches the children, so a subscriber that asks
// for one value at a time still gets every value.
TEST(DemandReturnedPerValue, IsRequestedFromTheChildrenOfMergeAndCombineLatest) {
  struct Case {
    std::string name;
    // Each case builds its chain over the given sources with the given demands, plays values into
    // it and returns the rendered result.
    std::function<std::string(const std::vector<TestSource<int>>&, Demand initial, Demand perValue)> run;
  };
  const auto playOneByOne = [](const TestSource<int>& source, const std::vector<int>& values) {
    // Sends to the newest subscription of the source, the one the chain made.
    for (int value : values) source.last()->send(value);
  };
  const std::vector<Case> cases = {
      {"mergeMany of one",
       [&](const std::vector<TestSource<int>>& sources, Demand initial, Demand perValue) {
         auto recorder = makeRecorder<int>(initial, perValue);
         mergeMany(std::vector<TestSource<int>>{sources[0]}).subscribe(recorder);
         playOneByOne(sources[0], {1, 2, 3});
         return render(*recorder);
       }},
      {"mergeMany of two",
       [&](const std::vector<TestSource<int>>& sources, Demand initial, Demand perValue) {
         auto recorder = makeRecorder<int>(initial, perValue);
         mergeMany(std::vector<TestSource<int>>{sources[0], sources[1]}).subscribe(recorder);
         playOneByOne(sources[0], {1, 2});
         playOneByOne(sources[1], {3});
         return render(*recorder);
       }},
      {"combineLatest",
       [&](const std::vector<TestSource<int>>& sources, Demand initial, Demand perValue) {
         auto recorder = makeRecorder<int>(initial, perValue);
         combineLatest(sources[0], sources[1], sources[2], [](int a, int b, int c) { return a + b + c; }).subscribe(recorder);
         playOneByOne(sources[1], {10});
         playOneByOne(sources[2], {100});
         playOneByOne(sources[0], {1, 2, 3});
         return render(*recorder);
       }},
  };
  struct DemandCase {
    Demand initial, perValue;
    std::string merged, combined;
  };
  // Values get through only while demand remains: max(1) plus max(1) per value lets all three in;
  // with none per value only the first passes; starting at none lets nothing through; unlimited
  // needs nothing more.
  const std::vector<DemandCase> demands = {
      {Demand::max(1), Demand::max(1), "1 2 3", "111 112 113"},
      {Demand::max(1), Demand::none(), "1", "111"},
      {Demand::none(), Demand::max(1), "", ""},
      {Demand::unlimited(), Demand::none(), "1 2 3", "111 112 113"},
  };
  for (const auto& each : cases) {
    for (const auto& demand : demands) {
      // Fresh sources for every run, so no subscription carries over between cases; only the first
      // one or two are used by the merges.
      std::vector<TestSource<int>> sources(3);
      // combineLatest adds the fixed 10 and 100 to a's values, so 1, 2 and 3 become 111, 112 and
      // 113.
      const auto expected = each.name == "combineLatest" ? demand.combined : demand.merged;
      EXPECT_EQ(each.run(sources, demand.initial, demand.perValue), expected)
          << each.name << ", asking " << demand.initial.description() << " then " << demand.perValue.description()
          << " per value";
    }
  }
}

TEST(CombineLatest, WaitsForEveryChildThenCombinesOnEachNewValue) {
  TestSource<int> a, b, c;
  auto recorder = makeRecorder<std::tuple<int, int, int>>();
  combineLatest(a, b, c).subscribe(recorder);
  a.last()->send(1);
  b.last()->send(10);
  a.last()->send(2);
  // No output until every child has a value; a's 2 has replaced its 1 by then.
  EXPECT_TRUE(recorder->values.empty());
  c.last()->send(100);
  b.last()->send(20);
  a.last()->finish();
  b.last()->finish();
  c.last()->send(200);
  // a and b have finished, but c has not, so there is no finish yet, and c's 200 is still
  // combined.
  EXPECT_FALSE(recorder->finished);
  c.last()->finish();
  // Each new value combines with the latest values of the others: (2,10,100), then b's 20, then
  // c's 200.
  EXPECT_EQ(render(*recorder), "(2,10,100) (2,20,100) (2,20,200) |");
}

TEST(CombineLatest, AppliesTheCombiningFunctionAndFailsOnTheFirstFailure) {
  TestSource<int> a, b, c;
  auto recorder = makeRecorder<int>();
  combineLatest(a, b, c, [](int x, int y, int z) { return x + y + z; }).subscribe(recorder);
  a.last()->send(1);
  b.last()->send(2);
  c.last()->send(3);
  b.last()->failWith(TestError{5});
  a.last()->send(9);
  // 1 + 2 + 3 = 6; the failure ends everything, so a's later 9 is not combined.
  EXPECT_EQ(render(*recorder), "6 X5");
  EXPECT_TRUE(a.last()->isCancelled());
  EXPECT_TRUE(c.last()->isCancelled());
}

TEST(Share, ConnectsOnceOnTheFirstSubscriberAndLaterOnesSeeOnlyLaterValues) {
  TestSource<int> source;
  auto shared = source | share();
  EXPECT_EQ(source.subscriptionCount(), 0u);
  auto first = makeRecorder<int>();
  shared.subscribe(first);
  ASSERT_EQ(source.subscriptionCount(), 1u);
  EXPECT_EQ(source.last()->totalRequested(), Demand::unlimited());
  source.last()->send(1);
  auto second = makeRecorder<int>();
  // The copy subscribes through the same connection.
  auto copy = shared;  // copies share the connection
  copy.subscribe(second);
  source.last()->send(2);
  source.last()->finish();
  // The second subscriber joined the running connection instead of making another.
  EXPECT_EQ(source.subscriptionCount(), 1u);
  EXPECT_EQ(render(*first), "1 2 |");
  // The second subscriber missed 1, which went out before it joined.
  EXPECT_EQ(render(*second), "2 |");
}

TEST(Share, CancelsTheUpstreamWhenTheLastSubscriberLeavesAndReconnectsAfter) {
  TestSource<int> source;
  auto shared = source | share();
  auto first = makeRecorder<int>();
  auto second = makeRecorder<int>();
  shared.subscribe(first);
  shared.subscribe(second);
  first->cancel();
  EXPECT_FALSE(source.last()->isCancelled());
  second->cancel();
  EXPECT_TRUE(source.last()->isCancelled());
  auto third = makeRecorder<int>();
  shared.subscribe(third);
  // Once the last subscriber has left, a new subscriber reconnects.
  EXPECT_EQ(source.subscriptionCount(), 2u);
}

TEST(Share, AfterCompletionGivesTheCompletionAtOnceWithoutSubscribingAgain) {
  TestSource<int> source;
  auto shared = source | share();
  auto first = makeRecorder<int>();
  shared.subscribe(first);
  source.last()->failWith(TestError{3});
  auto late = makeRecorder<int>(Demand::none());
  shared.subscribe(late);
  // A subscriber arriving after the end gets the stored failure at once, with no demand and no new
  // upstream subscription.
  EXPECT_EQ(render(*late), "X3");
  EXPECT_EQ(source.subscriptionCount(), 1u);
}

TEST(ShareReplay, GivesANewSubscriberTheLatestValueAndTheCompletion) {
  TestSource<int> source;
  auto shared = source | shareReplay();
  auto first = makeRecorder<int>();
  shared.subscribe(first);
  source.last()->send(1);
  source.last()->send(2);
  auto second = makeRecorder<int>(Demand::none());
  shared.subscribe(second);
  // The replayed value waits for the subscriber's demand.
  EXPECT_TRUE(second->values.empty());
  second->request(Demand::max(1));
  source.last()->send(3);  // no demand left: dropped for the second subscriber only
  source.last()->finish();
  auto late = makeRecorder<int>();
  shared.subscribe(late);
  EXPECT_EQ(render(*first), "1 2 3 |");
  // The request of 1 was spent on the replayed 2, so the second subscriber gets only 2 and the
  // finish.
  EXPECT_EQ(render(*second), "2 |");
  // A subscriber arriving after the end gets the latest value, 3, and then the finish.
  EXPECT_EQ(render(*late), "3 |");
  EXPECT_EQ(source.subscriptionCount(), 1u);
}

TEST(ShareReplay, OverACurrentValueSubjectStartsWithItsValue) {
  CurrentValueSubject<int> subject(7);
  auto shared = subject | shareReplay();
  auto first = makeRecorder<int, Never>();
  shared.subscribe(first);
  subject.send(8);
  auto second = makeRecorder<int, Never>();
  shared.subscribe(second);
  EXPECT_EQ(render(*first), "7 8");
  // The second subscriber gets only the latest, 8, not the 7 that came before.
  EXPECT_EQ(render(*second), "8");
}

// The operators composed the way a feedback loop composes them: a current-value subject shared
// with replay feeds the feedbacks; their merged events are reduced with scan, fed back
// through handleEvents, and published after prepend, receiveOn and share.
namespace {

using Feedback = std::function<AnyPublisher<int, Never>(AnyPublisher<int, Never>)>;

// Builds a loop: each feedback gets the shared, replayed state and returns events; the merged
// events are reduced by scan as current * 10 + event, each new state is sent back into the
// subject, and the output is prepended with the initial state and shared.
AnyPublisher<int, Never> feedbackLoop(const TestScheduler& scheduler, int initial, std::vector<Feedback> feedbacks) {
  CurrentValueSubject<int> subject(initial);
  auto state = subject | shareReplay() | subscribeOn(scheduler) | eraseToAnyPublisher();
  std::vector<AnyPublisher<int, Never>> events;
  for (const auto& feedback : feedbacks) events.push_back(feedback(state));
  return mergeMany(events) | scan(initial, [](int current, int event) { return current * 10 + event; }) |
         handleEvents().receiveOutput([subject](const int& next) { subject.send(next); }) | subscribeOn(scheduler) |
         prepend(initial) | receiveOn(scheduler) | share() | eraseToAnyPublisher();
}

}  // namespace

TEST(Composition, ALoopWhoseFeedbacksNeverEmitPublishesOnlyTheInitialState) {
  TestScheduler scheduler;
  // This feedback never emits, so nothing reaches scan, and only prepend's initial 1 arrives.
  auto loop = feedbackLoop(scheduler, 1, {[](AnyPublisher<int, Never>) { return PassthroughSubject<int>() | eraseToAnyPublisher(); }});
  auto recorder = makeRecorder<int, Never>();
  loop.subscribe(recorder);
  scheduler.run();
  EXPECT_EQ(render(*recorder), "1");
  recorder->cancel();
  scheduler.run();  // the cancel travels through subscribeOn: let it arrive
}

TEST(Composition, FeedbacksSeeEachStateBeforeTheLoopsSubscribers) {
  TestScheduler scheduler;
  PassthroughSubject<int> events;
  std::vector<std::string> log;
  const Feedback observing = [&](AnyPublisher<int, Never> state) {
    // Subscribes to the state each time the loop subscribes it, and returns the sink's cancellable
    // so the subscription ends when the loop cancels; it emits no events itself.
    return create<int>([state, &log](Emitter<int, Never>) {
             return state | sink([&log](const int& value) { log.push_back("feedback " + std::to_string(value)); });
           }) |
           eraseToAnyPublisher();
  };
  // Hands events sent on the outside subject into the merge.
  const Feedback emitting = [&](AnyPublisher<int, Never>) { return events | eraseToAnyPublisher(); };
  auto loop = feedbackLoop(scheduler, 1, {observing, emitting});
  auto cancellable = loop | sink([&](const int& value) { log.push_back("subscriber " + std::to_string(value)); });
  scheduler.run();
  events.send(2);
  // From state 1, event 2 gives 1 * 10 + 2 = 12, then event 3 gives 12 * 10 + 3 = 123.
  events.send(3);
  scheduler.run();
  // The initial state reaches the subscriber through prepend before the feedbacks are
  // subscribed; reduced states reach the feedbacks first.
  EXPECT_EQ(log, (std::vector<std::string>{"subscriber 1", "feedback 1", "feedback 12", "feedback 123", "subscriber 12",
                                           "subscriber 123"}));
  // A later subscriber shares the running loop and sees only later states.
  auto late = makeRecorder<int, Never>();
  loop.subscribe(late);
  scheduler.run();
  events.send(4);
  scheduler.run();
  // The late subscriber gets only the next state, 123 * 10 + 4 = 1234, since share replays
  // nothing.
  EXPECT_EQ(render(*late), "1234");
  cancellable.cancel();
  late->cancel();
  // The cancels pass through subscribeOn as scheduled work, so the scheduler must run for them to
  // arrive.
  scheduler.run();
}
