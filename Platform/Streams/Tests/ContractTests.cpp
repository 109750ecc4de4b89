// The rules every operator keeps, run against each of them with the virtual-time scheduler:
// completion once and nothing after it, nothing after cancel, never beyond demand.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Support.hpp"

using namespace platform;
using namespace std::chrono_literals;
using streams_test::makeRecorder;
using streams_test::TestError;
using streams_test::TestSource;

namespace {

using Chain = AnyPublisher<int, TestError>;

// One parameter of the contract suite: a name, which the instantiation below turns into the test's
// name, and a function that wraps the fixture's source in a single operator.
struct OperatorCase {
  std::string name;
  // Each call gets the fixture's source and virtual-time scheduler; only the receiveOn,
  // subscribeOn and debounce cases use the scheduler, and the others ignore it.
  std::function<Chain(const TestSource<int>&, const TestScheduler&)> build;
};

std::vector<OperatorCase> operatorCases() {
  // Erasing every chain gives all cases the same Chain return type, so they fit in one vector.
  const auto erase = [](auto publisher) { return publisher | eraseToAnyPublisher(); };
  return {
      {"map", [=](const auto& source, const auto&) { return erase(source | map([](int value) { return value + 1; })); }},
      {"scan", [=](const auto& source, const auto&) { return erase(source | scan(0, [](int sum, int value) { return sum + value; })); }},
      {"handleEvents", [=](const auto& source, const auto&) { return erase(source | handleEvents().receiveOutput([](int) {})); }},
      {"print", [=](const auto& source, const auto&) { return erase(source | print("contract", streams_test::TextCollector{})); }},
      {"prepend", [=](const auto& source, const auto&) { return erase(source | prepend(0)); }},
      {"catchError", [=](const auto& source, const auto&) {
         // A failure from the source is replaced by a publisher of 9 that then finishes, so the
         // recorder still counts one completion; the contract counts completions, not their kind.
         return erase(source | catchError([](const TestError&) { return just<int, TestError>(9); }));
       }},
      {"mergeMany", [=](const auto& source, const auto&) {
         // The empty publisher finishes without demand, so only the source decides when the merge
         // ends.
         return erase(mergeMany(std::vector<Chain>{erase(source), erase(empty<int, TestError>())}));
       }},
      {"combineLatest", [=](const auto& source, const auto&) {
         // The other two inputs each send one value and finish, so every source value v comes out
         // as v + 3, and the end follows the source.
         return erase(combineLatest(source, just<int, TestError>(1), just<int, TestError>(2),
                                    [](int a, int b, int c) { return a + b + c; }));
       }},
      {"receiveOn", [=](const auto& source, const auto& scheduler) { return erase(source | receiveOn(scheduler)); }},
      {"subscribeOn", [=](const auto& source, const auto& scheduler) { return erase(source | subscribeOn(scheduler)); }},
      {"receiveOnTheImmediateScheduler", [=](const auto& source, const auto&) { return erase(source | receiveOn(ImmediateScheduler())); }},
      {"subscribeOnTheImmediateScheduler",
       [=](const auto& source, const auto&) { return erase(source | subscribeOn(ImmediateScheduler())); }},
      {"debounce", [=](const auto& source, const auto& scheduler) { return erase(source | debounce(1ms, scheduler)); }},
      {"share", [=](const auto& source, const auto&) { return erase(source | share()); }},
      {"shareReplay", [=](const auto& source, const auto&) { return erase(source | shareReplay()); }},
  };
}

// Each TEST_P below runs once for every operator case; the fixture owns the source, the scheduler
// and every recorder it made.
class OperatorContract : public testing::TestWithParam<OperatorCase> {
 protected:
  // Subscribes a recorder and lets scheduled work run.
  std::shared_ptr<streams_test::Recorder<int>> subscribe(Demand demand = Demand::unlimited()) {
    auto recorder = makeRecorder<int>(demand);
    recorders_.push_back(recorder);
    // Builds a fresh chain for every subscribe. Settling before returning lets work queued by
    // subscribeOn or receiveOn happen, so the source is subscribed by the time the test continues.
    GetParam().build(source, scheduler).subscribe(recorder);
    settle();
    return recorder;
  }
  // Ends what is still open while the scheduler still runs (a cancel may be scheduled work).
  void TearDown() override {
    // Cancelling every recorder here, before the members are destroyed, ends each chain while its
    // source and scheduler still exist.
    for (auto& recorder : recorders_) recorder->cancel();
    settle();
  }
  void settle() { scheduler.run(); }
  // Sends values one by one, letting time pass after each (so debounce lets each through).
  void sendEach(const std::vector<int>& values) {
    for (int value : values) {
      // last() is the newest subscription to the source, which is the one the chain under test
      // made.
      source.last()->send(value);
      settle();
    }
  }

  // Members are destroyed in reverse order: recorders_ goes first, then the source, then the
  // scheduler.
  TestScheduler scheduler;
  TestSource<int> source;

 private:
  std::vector<std::shared_ptr<streams_test::Recorder<int>>> recorders_;
};

TEST_P(OperatorContract, CompletesOnceAndDeliversNothingAfterTheCompletion) {
  auto recorder = subscribe();
  // Operators that connect late, such as prepend after its value or subscribeOn after scheduled
  // work, must have connected during subscribe's settle.
  ASSERT_GE(source.subscriptionCount(), 1u);
  sendEach({1, 2});
  source.last()->finish();
  settle();
  // A value and a second finish sent after the end must be swallowed by the operator, leaving one
  // completion and no recorded violation.
  source.last()->forceSend(3);
  source.last()->finish();
  settle();
  EXPECT_EQ(recorder->completionCount(), 1);
  EXPECT_TRUE(recorder->finished);
  EXPECT_TRUE(recorder->violations.empty()) << testing::PrintToString(recorder->violations);
}

TEST_P(OperatorContract, AFailureEndsTheStreamOnce) {
  auto recorder = subscribe();
  sendEach({1});
  source.last()->failWith(TestError{1});
  // The second failure comes after the stream has already ended, so it must not reach the
  // recorder.
  source.last()->failWith(TestError{2});
  settle();
  EXPECT_EQ(recorder->completionCount(), 1);
  EXPECT_TRUE(recorder->violations.empty()) << testing::PrintToString(recorder->violations);
}

TEST_P(OperatorContract, CancelReachesTheUpstreamAndNothingArrivesAfterIt) {
  auto recorder = subscribe();
  sendEach({1});
  // Taken after sendEach has settled, so values that receiveOn or debounce held back are already
  // counted.
  const auto valuesBefore = recorder->valuesSeen().size();
  recorder->cancel();
  // For subscribeOn the cancel is scheduled work and reaches the source only when the scheduler
  // runs.
  settle();
  EXPECT_TRUE(source.last()->isCancelled());
  source.last()->forceSend(2);
  source.last()->finish();
  settle();
  EXPECT_EQ(recorder->valuesSeen().size(), valuesBefore);
  EXPECT_EQ(recorder->completionCount(), 0);
  EXPECT_TRUE(recorder->violations.empty()) << testing::PrintToString(recorder->violations);
}

TEST_P(OperatorContract, NeverDeliversBeyondDemand) {
  // Demand is max(2) at first and max(3) in total after the later request of one.
  auto recorder = subscribe(Demand::max(2));
  sendEach({1, 2, 3, 4, 5});
  EXPECT_LE(recorder->valuesSeen().size(), 2u);
  recorder->request(Demand::max(1));
  settle();
  sendEach({6, 7});
  EXPECT_LE(recorder->valuesSeen().size(), 3u);
  // Only one value is required, because an operator may drop a value that arrives without demand
  // rather than keep it for later.
  EXPECT_GE(recorder->valuesSeen().size(), 1u);
  EXPECT_TRUE(recorder->violations.empty()) << testing::PrintToString(recorder->violations);
}

// The name generator uses each case's name, so names must be unique and made only of letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(EveryOperator, OperatorContract, testing::ValuesIn(operatorCases()),
                         [](const testing::TestParamInfo<OperatorCase>& parameter) { return parameter.param.name; });

}  // namespace
