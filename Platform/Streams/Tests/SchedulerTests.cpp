/*
 * Tests for the schedulers and for the receiveOn, subscribeOn and debounce operators.
 * TestScheduler keeps a queue of work with due times on a virtual clock, and it runs that work
 * only when advance or run moves the clock, so each test can check what has and has not happened
 * yet. ImmediateScheduler runs work inside the schedule call, while the main-thread and dispatch
 * schedulers post work that RunLoop::runMainUntil later runs. The operator tests route a
 * TestSource or subject through the operator and check when each event reaches the recorder or
 * sink.
 */
#include <chrono>
#include <string>
#include <vector>

#include "Support.hpp"

using namespace platform;
using namespace std::chrono_literals;
using streams_test::makeRecorder;
using streams_test::render;
using streams_test::TestError;
using streams_test::TestSource;

TEST(TestScheduler, RunsWorkOnlyWhenTimeMovesInDueThenSubmissionOrder) {
  TestScheduler scheduler;
  std::vector<std::string> log;
  const auto start = scheduler.now();
  scheduler.schedule(start + 20ms, [&] { log.push_back("b@20"); });
  scheduler.schedule(start + 10ms, [&] { log.push_back("a@10"); });
  scheduler.schedule(start + 20ms, [&] { log.push_back("c@20"); });
  // Work scheduled without a time is due at the current time, so it runs before a@10 on the first
  // advance.
  scheduler.schedule([&] { log.push_back("now"); });
  EXPECT_TRUE(log.empty());
  scheduler.advance(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"now", "a@10"}));
  EXPECT_EQ(scheduler.now(), start + 10ms);
  // 9ms brings the clock to 19ms, where nothing is due; the last 1ms reaches 20ms, and b and c
  // then run in the order they were submitted.
  scheduler.advance(9ms);
  EXPECT_EQ(log.size(), 2u);
  scheduler.advance(1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"now", "a@10", "b@20", "c@20"}));
}

TEST(TestScheduler, WorkAddedWhileAdvancingRunsIfDueAndRunEmptiesTheQueue) {
  TestScheduler scheduler;
  std::vector<std::string> log;
  scheduler.schedule(scheduler.now() + 5ms, [&] {
    log.push_back("first@5");
    scheduler.schedule([&] { log.push_back("nested@5"); });
    scheduler.schedule(scheduler.now() + 3ms, [&] { log.push_back("nested@8"); });
    scheduler.schedule(scheduler.now() + 100ms, [&] { log.push_back("nested@105"); });
  });
  // Inside the first work the clock reads 5ms, so the nested work falls due at 5, 8 and 105ms, and
  // only the first two fall inside this 10ms advance.
  scheduler.advance(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"first@5", "nested@5", "nested@8"}));
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  // run keeps going until the queue is empty, moving the clock to the last due time, 105ms.
  scheduler.run();
  EXPECT_EQ(log.back(), "nested@105");
  EXPECT_EQ(scheduler.now(), TestScheduler::Time(105ms));
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(TestScheduler, PastDueTimesRunAtTheCurrentTime) {
  TestScheduler scheduler;
  scheduler.advance(50ms);
  bool ran = false;
  // The due time of 10ms is already behind the 50ms clock, and advance() with no argument runs due
  // work without moving the clock.
  scheduler.schedule(TestScheduler::Time(10ms), [&] { ran = true; });
  scheduler.advance();
  EXPECT_TRUE(ran);
  EXPECT_EQ(scheduler.now(), TestScheduler::Time(50ms));
}

TEST(ImmediateScheduler, RunsEverythingInsideTheCall) {
  ImmediateScheduler scheduler;
  int runs = 0;
  scheduler.schedule([&] { ++runs; });
  // The hour's delay is not waited for: runs is 2 as soon as the second call returns.
  scheduler.schedule(scheduler.now() + 1h, [&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(MainThreadScheduler, DelayedWorkGoesThroughTheMainQueueEvenOnTheMainThread) {
  auto scheduler = MainThreadScheduler::shared();
  bool ran = false;
  // Even a due time of now goes through the main queue, so ran only turns true while runMainUntil
  // spins the main loop.
  scheduler.schedule(scheduler.now(), [&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return ran; }));
}

TEST(DispatchQueueScheduler, TheMainQueuesSchedulerAlwaysPosts) {
  auto scheduler = DispatchQueueScheduler::main();
  bool ran = false;
  scheduler.schedule([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return ran; }));
}

// receiveOn: every downstream event waits for the scheduler.
TEST(ReceiveOn, SchedulesTheSubscriptionEachValueAndTheCompletion) {
  TestScheduler scheduler;
  TestSource<int> source;
  auto recorder = makeRecorder<int>();
  (source | receiveOn(scheduler)).subscribe(recorder);
  // The subscription itself is held until the scheduler runs, so no request reaches the source
  // yet.
  EXPECT_FALSE(recorder->hasSubscription());
  EXPECT_TRUE(source.last()->requests.empty());
  scheduler.advance();
  EXPECT_EQ(source.last()->totalRequested(), Demand::unlimited());
  source.last()->send(1);
  source.last()->send(2);
  source.last()->finish();
  // Both values and the finish are queued; the next advance delivers them in order.
  EXPECT_EQ(render(*recorder), "");
  scheduler.advance();
  EXPECT_EQ(render(*recorder), "1 2 |");
}

TEST(ReceiveOn, DropsScheduledEventsAfterCancel) {
  TestScheduler scheduler;
  PassthroughSubject<int> subject;
  std::vector<int> seen;
  auto cancellable = subject | receiveOn(scheduler) | sink([&](const int& value) { seen.push_back(value); });
  scheduler.advance();
  subject.send(1);
  subject.send(2);
  // Cancelling before run drops the deliveries of 1 and 2 that are already queued and detaches
  // from the subject.
  cancellable.cancel();
  scheduler.run();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(ReceiveOn, AsksTheUpstreamForDemandTheDownstreamReturns) {
  TestScheduler scheduler;
  TestSource<int> source;
  auto recorder = makeRecorder<int>(Demand::max(1), Demand::max(1));
  (source | receiveOn(scheduler)).subscribe(recorder);
  scheduler.advance();
  source.last()->send(1);
  // Only the first request of 1 has gone up; the value's delivery is still queued.
  EXPECT_EQ(source.last()->totalRequested(), Demand::max(1));
  scheduler.advance();
  // Delivering 1 returns more demand, which receiveOn passes up, so the total becomes 2.
  EXPECT_EQ(source.last()->totalRequested(), Demand::max(2));
}

// A synchronous upstream answers a request at once, inside the downstream's receipt of its
// subscription. On a scheduler that runs at once, the values reach the downstream there too,
// so a subscriber can stop a source that would otherwise never stop sending.
TEST(ReceiveOn, OnAnInlineSchedulerValuesAskedForWhileSubscribingArriveAtOnce) {
  // Sends 0, 1, 2, ... inside request() while demand lasts, up to a bound, unless cancelled.
  struct Counter {
    using Output = int;
    using Failure = Never;
    std::shared_ptr<int> produced = std::make_shared<int>(0);
    void subscribe(SubscriberPointer<int, Never> subscriber) const {
      struct Link final : Subscription {
        SubscriberPointer<int, Never> downstream;
        std::shared_ptr<int> produced;
        bool cancelled = false;
        void request(Demand demand) override {
          // Each pass sends one value while demand lasts, adding back whatever demand the
          // downstream returns. The cancelled flag and the bound of 1000 are the only other ways
          // out.
          for (; !cancelled && demand.allows(1) && *produced < 1000; demand.consumeOne()) {
            demand += downstream->receiveValue((*produced)++);
          }
        }
        void cancel() override { cancelled = true; }
      };
      auto link = std::make_shared<Link>();
      link->downstream = subscriber;
      link->produced = produced;
      subscriber->receiveSubscription(link);
    }
  };
  Counter counter;
  std::vector<int> seen;
  Sink<int, Never>* leaving = nullptr;
  auto subscriber = std::make_shared<Sink<int, Never>>(nullptr, [&](const int& value) {
    seen.push_back(value);
    // The cancel travels up through receiveOn while request is still looping, so the loop stops
    // after 3.
    if (value == 3) leaving->cancel();
  });
  // The pointer is set after construction because the lambda reads it by reference only when a
  // value arrives.
  leaving = subscriber.get();
  (counter | receiveOn(ImmediateScheduler())).subscribe(subscriber);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(*counter.produced, 4);
}

TEST(SubscribeOn, SchedulesSubscribingRequestsAndCancelButNotValues) {
  TestScheduler scheduler;
  TestSource<int> source;
  auto recorder = makeRecorder<int>(Demand::max(1));
  (source | subscribeOn(scheduler)).subscribe(recorder);
  EXPECT_EQ(source.subscriptionCount(), 0u);
  scheduler.advance();
  ASSERT_EQ(source.subscriptionCount(), 1u);
  EXPECT_TRUE(recorder->hasSubscription());
  EXPECT_EQ(source.last()->totalRequested(), Demand::max(1));  // scheduled, due at once: ran in the same advance
  recorder->request(Demand::max(2));
  // A request is scheduled as well, so the source sees it only after the next advance.
  EXPECT_EQ(source.last()->totalRequested(), Demand::max(1));
  scheduler.advance();
  EXPECT_EQ(source.last()->totalRequested(), Demand::max(3));
  source.last()->send(1);  // straight through
  EXPECT_EQ(recorder->values, std::vector<int>{1});
  recorder->cancel();
  // The cancel waits for the scheduler too.
  EXPECT_FALSE(source.last()->isCancelled());
  scheduler.advance();
  EXPECT_TRUE(source.last()->isCancelled());
}

// debounce over virtual time: (time in ms, event) in, (time in ms, event) out.
TEST(Debounce, PassesAValueOnlyAfterAQuietInterval) {
  struct Step {
    int at;
    std::string event;  // a number, "|" or "X<code>"
  };
  struct Case {
    std::string name;
    std::vector<Step> input;
    std::string expected;  // "value@time ..."
  };
  // A value is passed on 10ms after the last event if nothing newer comes in, and a repeated equal
  // value still restarts the wait (9+10 gives 19). A finish drops the waiting value, while a
  // failure is passed on at once.
  const std::vector<Case> cases = {
      {"1@0", {{0, "1"}}, "1@10"},
      {"1@0 2@5", {{0, "1"}, {5, "2"}}, "2@15"},
      {"1@0 2@20", {{0, "1"}, {20, "2"}}, "1@10 2@30"},
      {"1@0 |@5: waiting value dropped", {{0, "1"}, {5, "|"}}, "|@5"},
      {"1@0 2@15 X3@30", {{0, "1"}, {15, "2"}, {30, "X3"}}, "1@10 2@25 X3@30"},
      {"1@0 1@5 1@9", {{0, "1"}, {5, "1"}, {9, "1"}}, "1@19"},
  };
  for (const auto& each : cases) {
    TestScheduler scheduler;
    TestSource<int> source;
    std::string output;
    // Renders the virtual clock in whole milliseconds, followed by a space.
    const auto stamp = [&] { return "@" + std::to_string((scheduler.now().time_since_epoch() / 1ms)) + " "; };
    auto cancellable = source | debounce(10ms, scheduler) |
                       sink(
                           [&](const Completion<TestError>& completion) {
                             output += (completion.isFinished() ? "|" : "X" + std::to_string(completion.error().code)) + stamp();
                           },
                           [&](const int& value) { output += std::to_string(value) + stamp(); });
    for (const auto& step : each.input) {
      // Advances by the gap between the clock and the step's time, so any timer due before the
      // step fires first.
      scheduler.advance(std::chrono::milliseconds(step.at) - scheduler.now().time_since_epoch());
      streams_test::play<TestSource<int>::Link>(step.event, [&] { return source.last(); });
    }
    // Fires whatever timer is still waiting after the last step.
    scheduler.run();
    // Removes the trailing space that stamp left.
    if (!output.empty()) output.pop_back();
    EXPECT_EQ(output, each.expected) << each.name;
  }
}

TEST(Debounce, DropsAFiringValueWhenTheDownstreamHasNoDemand) {
  TestScheduler scheduler;
  PassthroughSubject<int> subject;
  auto recorder = makeRecorder<int, Never>(Demand::max(1));
  (subject | debounce(10ms, scheduler)).subscribe(recorder);
  subject.send(1);
  // 1 fires at 10ms and uses up the single unit of demand.
  scheduler.advance(10ms);
  subject.send(2);
  // 2 fires at 20ms with no demand left and is dropped, so the later request finds nothing to
  // deliver.
  scheduler.advance(10ms);
  recorder->request(Demand::max(1));
  scheduler.run();
  EXPECT_EQ(render(*recorder), "1");
}
