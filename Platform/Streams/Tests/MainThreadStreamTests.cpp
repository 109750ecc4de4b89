/*
 * Tests for MainThreadStream and MainThreadSignal, built from a publisher that can fail plus a
 * fallback value. The stream subscribes upstream once for its first subscriber, gives each later
 * subscriber the latest element at once, cancels upstream when the last subscriber leaves, and
 * turns a failure into the fallback followed by a finish; the signal behaves the same way but
 * replays nothing. ObservedValue counts connections and cancellations through handleEvents, so
 * each test can see when the shared upstream is subscribed and released.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Support.hpp"

using namespace platform;
using streams_test::makeRecorder;
using streams_test::render;
using streams_test::TestError;
using streams_test::TestSource;

namespace {

// A settings-like source: the current value first, then each change; counts connections.
struct ObservedValue {
  // The current value 1 is what a first subscriber receives.
  CurrentValueSubject<int, TestError> subject{1};
  // The counters are shared pointers copied into the hooks, so every publisher built from this
  // value counts into the same place.
  std::shared_ptr<std::atomic<int>> connections = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> disconnections = std::make_shared<std::atomic<int>>(0);

  // Each call builds a new chain, but the counts move only when that chain is actually subscribed
  // or cancelled.
  [[nodiscard]] auto publisher() const {
    return subject | handleEvents()
                         .receiveSubscription([count = connections](Subscription&) { ++*count; })
                         .receiveCancel([count = disconnections] { ++*count; });
  }
};

}  // namespace

TEST(MainThreadStream, AFirstSubscriberOnTheMainThreadGetsTheCurrentElementAtOnce) {
  ObservedValue observed;
  MainThreadStream<int> stream = observed.publisher() | asMainThreadStream(-1);
  EXPECT_EQ(*observed.connections, 0);  // nothing until subscribed
  auto first = makeRecorder<int, Never>();
  stream.subscribe(first);
  // render joins the values with spaces; "1" is the subject's current value, delivered during
  // subscribe.
  EXPECT_EQ(render(*first), "1");
  observed.subject.send(2);
  auto second = makeRecorder<int, Never>();
  stream.subscribe(second);
  EXPECT_EQ(render(*second), "2");  // the latest, at once
  observed.subject.send(2);         // equal elements are not dropped
  // The first subscriber has seen the initial 1 and both sends of 2.
  EXPECT_EQ(render(*first), "1 2 2");
  EXPECT_EQ(render(*second), "2 2");
  // Two subscribers, one upstream subscription.
  EXPECT_EQ(*observed.connections, 1);
}

TEST(MainThreadStream, TheLastSubscriberLeavingEndsTheConnectionAndTheNextStartsAfresh) {
  ObservedValue observed;
  auto stream = observed.publisher() | asMainThreadStream(-1);
  auto first = makeRecorder<int, Never>();
  auto second = makeRecorder<int, Never>();
  stream.subscribe(first);
  stream.subscribe(second);
  first->cancel();
  // One subscriber is left, so the upstream stays connected.
  EXPECT_EQ(*observed.disconnections, 0);
  second->cancel();
  EXPECT_EQ(*observed.disconnections, 1);
  observed.subject.send(5);
  auto third = makeRecorder<int, Never>();
  stream.subscribe(third);
  EXPECT_EQ(render(*third), "5");  // the new observation's current value, nothing stale
  // The third subscriber caused a second upstream subscription.
  EXPECT_EQ(*observed.connections, 2);
}

TEST(MainThreadStream, AFailureBecomesTheFallbackThenCompletionAndTheNextSubscriberReconnects) {
  TestSource<int> source;
  auto stream = source | asMainThreadStream(-1);
  auto first = makeRecorder<int, Never>();
  stream.subscribe(first);
  source.last()->send(3);
  source.last()->failWith(TestError{9});
  // The failure comes out as the fallback -1 followed by a finish.
  EXPECT_EQ(render(*first), "3 -1 |");
  auto later = makeRecorder<int, Never>();
  stream.subscribe(later);
  // After that end, a new subscriber subscribes the source again.
  EXPECT_EQ(source.subscriptionCount(), 2u);
  source.last()->send(4);
  // The later subscriber sees only the new connection's 4, with neither the old 3 nor the
  // fallback.
  EXPECT_EQ(render(*later), "4");
}

TEST(MainThreadStream, MappingKeepsTheKindAndRunsOncePerElementOnTheMainThread) {
  CurrentValueSubject<int> subject(1);
  int calls = 0;
  // Mapping keeps the MainThreadStream kind, as the declared type shows; the map runs once per
  // element and its results are shared by both subscribers.
  MainThreadStream<std::string> mapped = (subject | asMainThreadStream()) | map([&](int value) {
                                           ++calls;
                                           EXPECT_TRUE(isMainThread());
                                           return std::to_string(value * 10);
                                         });
  auto first = makeRecorder<std::string, Never>();
  auto second = makeRecorder<std::string, Never>();
  mapped.subscribe(first);
  mapped.subscribe(second);
  subject.send(2);
  // The second subscriber gets 10 at once because it is the latest element, and then 20.
  EXPECT_EQ(render(*first), "10 20");
  EXPECT_EQ(render(*second), "10 20");
  // Two elements, two calls, even though there are two subscribers.
  EXPECT_EQ(calls, 2);
}

TEST(MainThreadSignal, ReplaysNothingToALaterSubscriber) {
  PassthroughSubject<int, TestError> subject;
  // 0 is the fallback that a failure turns into.
  MainThreadSignal<int> signal = subject | asMainThreadSignal(0);
  auto first = makeRecorder<int, Never>();
  signal.subscribe(first);
  subject.send(1);
  auto second = makeRecorder<int, Never>();
  signal.subscribe(second);
  subject.send(2);
  subject.send(Completion<TestError>::failure(TestError{1}));
  EXPECT_EQ(render(*first), "1 2 0 |");
  // The second subscriber misses 1 because the signal replays nothing; both get the fallback 0 and
  // the finish.
  EXPECT_EQ(render(*second), "2 0 |");
}

// The shape of a debounced settings stream: three observations combined, debounced on the
// main-thread scheduler, shared on the main thread.
TEST(MainThreadStream, CombinedAndDebouncedOnTheMainThreadSchedulerGivesOnlyTheFinalState) {
  CurrentValueSubject<bool> single(false);
  CurrentValueSubject<int> shortcut(1);
  CurrentValueSubject<bool> disabled(false);
  auto stream = combineLatest(single, shortcut, disabled,
                              [](bool isSingle, int key, bool isDisabled) {
                                return std::string(isDisabled ? "none" : isSingle ? "single" : "double") + std::to_string(key);
                              }) |
                debounce(std::chrono::milliseconds(10), MainThreadScheduler::shared()) | asMainThreadStream(std::string("fallback"));
  std::vector<std::string> seen;
  auto cancellable = stream | sink([&](const std::string& value) { seen.push_back(value); });
  EXPECT_TRUE(seen.empty());  // even the first element waits for the quiet interval
  // runMainUntil returns true once the predicate holds, so this fails if the first element never
  // arrives.
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return !seen.empty(); }));
  single.send(true);
  shortcut.send(2);
  // The three changes come within one quiet interval and collapse into one element: disabled gives
  // "none", with key 2.
  disabled.send(true);
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return seen.size() == 2; }));
  // Draining the main loop afterwards would expose any extra intermediate element that was still
  // queued.
  RunLoop::drainMain();
  EXPECT_EQ(seen, (std::vector<std::string>{"double1", "none2"}));
}
