/*
 * Unit tests for the pieces the operators rest on: Demand arithmetic, AnyCancellable's run-once
 * action, the just, empty and fail constructors, the AnyPublisher and AnySubscriber wrappers, the
 * sink and assign subscribers, create with its emitter, and the reactive wrapper. Each test
 * subscribes a recorder or closures and checks what arrived, when and how often, often also
 * checking that the recorder saw no protocol violation.
 */
#include <memory>
#include <string>
#include <vector>

#include "Support.hpp"

using namespace platform;
using streams_test::makeRecorder;
using streams_test::TestError;
using streams_test::TestSource;

TEST(Demand, AddsUpSaturatingAndUnlimitedAbsorbs) {
  struct Case {
    Demand left, right, sum;
  };
  // Sums saturate instead of wrapping: in the last case (UINT64_MAX - 2) + 10 overflows, and the
  // expected sum stays finite at max(UINT64_MAX - 1).
  const std::vector<Case> cases = {
      {Demand::none(), Demand::none(), Demand::none()},
      {Demand::max(2), Demand::max(3), Demand::max(5)},
      {Demand::max(2), Demand::unlimited(), Demand::unlimited()},
      {Demand::unlimited(), Demand::none(), Demand::unlimited()},
      {Demand::max(UINT64_MAX - 2), Demand::max(10), Demand::max(UINT64_MAX - 1)},
  };
  for (const auto& each : cases) {
    // Printing both operands with description() names the failing pair in the message.
    EXPECT_EQ(each.left + each.right, each.sum) << each.left.description() << " + " << each.right.description();
  }
  // The largest finite count is still finite; only unlimited() is unlimited.
  EXPECT_FALSE(Demand::max(UINT64_MAX).isUnlimited());
}

TEST(Demand, ConsumingOneNeverGoesBelowNoneOrLeavesUnlimited) {
  Demand demand = Demand::max(1);
  // Taking one from max(1) gives none, and the second call checks the result still reads none
  // rather than going below it.
  EXPECT_TRUE(demand.consumeOne().isNone());
  EXPECT_TRUE(demand.consumeOne().isNone());
  Demand unlimited = Demand::unlimited();
  EXPECT_TRUE(unlimited.consumeOne().isUnlimited());
  // This is the text format that the print operator's lines use.
  EXPECT_EQ(Demand::max(3).description(), "max(3)");
  EXPECT_EQ(Demand::unlimited().description(), "unlimited");
}

TEST(AnyCancellable, RunsItsActionOnceOnCancelOrRelease) {
  int runs = 0;
  {
    AnyCancellable cancellable([&] { ++runs; });
    cancellable.cancel();
    // A second cancel is ignored, and leaving the scope after a cancel does not run the action
    // again, so runs is 1.
    cancellable.cancel();
  }
  EXPECT_EQ(runs, 1);
  {
    // Destruction alone runs the action when no cancel came first.
    AnyCancellable released([&] { ++runs; });
  }
  EXPECT_EQ(runs, 2);
  std::vector<AnyCancellable> bag;
  // store moves the cancellable into the bag, so the temporary's destruction runs nothing and runs
  // stays 2 until the bag is cleared.
  AnyCancellable([&] { ++runs; }).store(bag);
  EXPECT_EQ(runs, 2);
  bag.clear();
  EXPECT_EQ(runs, 3);
}

TEST(AnyCancellable, MoveAssignmentCancelsWhatWasHeld) {
  int first = 0, second = 0;
  AnyCancellable holder([&] { ++first; });
  // Move assignment runs the action that was held; the newly held action waits for its own cancel.
  holder = AnyCancellable([&] { ++second; });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  holder.cancel();
  EXPECT_EQ(second, 1);
}

TEST(Constructors, JustEmptyAndFailDeliverAsDemanded) {
  auto justRecorder = makeRecorder<int, Never>(Demand::none());
  // With no demand just sends nothing yet; it only hands over its subscription, named "Just".
  just(7).subscribe(justRecorder);
  EXPECT_TRUE(justRecorder->values.empty());
  EXPECT_EQ(justRecorder->subscriptionName(), "Just");
  // One unit of demand is enough for just to send its value and then finish.
  justRecorder->request(Demand::max(1));
  EXPECT_EQ(justRecorder->values, std::vector<int>{7});
  EXPECT_TRUE(justRecorder->finished);

  auto emptyRecorder = makeRecorder<int, Never>(Demand::none());
  empty<int>().subscribe(emptyRecorder);
  EXPECT_TRUE(emptyRecorder->finished);  // no demand needed

  auto failRecorder = makeRecorder<int>(Demand::none());
  // A failure needs no demand either, so it arrives at once.
  fail<int>(TestError{4}).subscribe(failRecorder);
  EXPECT_EQ(failRecorder->failures, std::vector<TestError>{TestError{4}});
  for (const auto& recorder : {justRecorder->violations, emptyRecorder->violations, failRecorder->violations}) {
    EXPECT_TRUE(recorder.empty());
  }
}

TEST(AnyPublisher, SubscribesTheWrappedPublisherAndDoesNotWrapTwice) {
  TestSource<int> source;
  AnyPublisher<int, TestError> erased = source | eraseToAnyPublisher();
  auto again = erased | eraseToAnyPublisher();
  // Erasing an already erased publisher gives back the same type instead of a wrapper around a
  // wrapper.
  static_assert(std::is_same_v<decltype(again), AnyPublisher<int, TestError>>);
  auto recorder = makeRecorder<int>();
  again.subscribe(recorder);
  source.last()->send(1);
  EXPECT_EQ(recorder->values, std::vector<int>{1});
  // The double erasure still subscribes the source only once.
  EXPECT_EQ(source.subscriptionCount(), 1u);
}

TEST(AnySubscriber, ForwardsToTheWrappedSubscriberOrFunctions) {
  auto recorder = makeRecorder<int>();
  AnySubscriber<int, TestError> wrapped(recorder);
  TestSource<int> source;
  source.subscribe(wrapped.asSubscriber());
  source.last()->send(3);
  // A completion given straight to the wrapper reaches the recorder it wraps.
  wrapped.receiveCompletion(Completion<TestError>::finished());
  EXPECT_EQ(recorder->values, std::vector<int>{3});
  EXPECT_TRUE(recorder->finished);

  std::vector<int> seen;
  bool completed = false;
  // The subscription closure asks for unlimited demand up front, so the value closure returning
  // none stops nothing.
  AnySubscriber<int, TestError> functions(
      [](std::shared_ptr<Subscription> subscription) { subscription->request(Demand::unlimited()); },
      [&](const int& value) {
        seen.push_back(value);
        return Demand::none();
      },
      [&](const Completion<TestError>&) { completed = true; });
  just<int, TestError>(5).subscribe(functions.asSubscriber());
  EXPECT_EQ(seen, std::vector<int>{5});
  EXPECT_TRUE(completed);
}

TEST(Sink, RequestsUnlimitedAndStopsWhenItsCancellableIsReleased) {
  PassthroughSubject<int, TestError> subject;
  std::vector<int> values;
  std::vector<std::string> completions;
  auto cancellable = std::make_unique<AnyCancellable>(subject | sink(
                                                                    [&](const Completion<TestError>& completion) {
                                                                      completions.push_back(completion.isFinished() ? "finished" : "failure");
                                                                    },
                                                                    [&](const int& value) { values.push_back(value); }));
  subject.send(1);
  subject.send(2);
  // Destroying the only AnyCancellable cancels the sink, so the value 3 and the finish sent after
  // it never arrive, and the subject is left with no subscriber.
  cancellable.reset();
  subject.send(3);
  subject.send(Completion<TestError>::finished());
  EXPECT_EQ(values, (std::vector<int>{1, 2}));
  EXPECT_TRUE(completions.empty());
  EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(Sink, CallsTheCompletionOnceAndReleasesItsFunctions) {
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  PassthroughSubject<int> subject;
  int completions = 0;
  auto cancellable = subject | sink([&, captured](const Completion<Never>&) { ++completions; },
                                    [captured](const int& value) { *captured = value; });
  // After this reset only the two sink closures keep the int alive, which lets watch show when
  // they are released.
  captured.reset();
  subject.send(4);
  EXPECT_EQ(*watch.lock(), 4);
  subject.send(Completion<Never>::finished());
  EXPECT_EQ(completions, 1);
  // The finish releases both closures even though the cancellable still exists.
  EXPECT_TRUE(watch.expired());
}

TEST(Assign, WritesEachValueAndHoldsTheObjectUntilTheEnd) {
  struct Model {
    int count = 0;
    std::string text;
  };
  auto model = std::make_shared<Model>();
  std::weak_ptr<Model> watch = model;
  PassthroughSubject<int> subject;
  // assign holds the model strongly, so both assignments keep it alive after the test's own
  // pointer is reset.
  auto byMember = subject | assign(&Model::count, model);
  auto byWriter = subject | map([](int value) { return std::to_string(value); }) |
                  assign([](Model& target, const std::string& value) { target.text = value; }, model);
  model.reset();
  subject.send(5);
  EXPECT_EQ(watch.lock()->count, 5);
  EXPECT_EQ(watch.lock()->text, "5");
  byMember.cancel();
  // Cancelling one assignment releases only its own reference; the other still holds the model.
  EXPECT_FALSE(watch.expired());
  subject.send(Completion<Never>::finished());
  // The finish ends the second assignment, which lets go of the last reference.
  EXPECT_TRUE(watch.expired());
}

// create: values wait for demand; a completion goes out after what was demanded.
TEST(Create, BuffersUntilDemandedAndCancelsItsWorkAtTheEnd) {
  struct Case {
    const char* name;
    Demand demand;
    std::vector<int> expected;
    bool finished;
  };
  const std::vector<Case> cases = {
      {"1,2,3,| demanded unlimited", Demand::unlimited(), {1, 2, 3}, true},
      {"1,2,3,| demanded max(2)", Demand::max(2), {1, 2}, true},
      {"1,2,3,| demanded none", Demand::none(), {}, true},
  };
  for (const auto& each : cases) {
    int workCancelled = 0;
    // The function sends three values and a finish before it returns, so what goes out depends
    // only on the demand asked at subscription.
    auto publisher = create<int, TestError>([&](Emitter<int, TestError> emitter) {
      emitter.send(1);
      emitter.send(2);
      emitter.send(3);
      emitter.send(Completion<TestError>::finished());
      return AnyCancellable([&] { ++workCancelled; });
    });
    auto recorder = makeRecorder<int>(each.demand);
    publisher.subscribe(recorder);
    // With max(2), 1 and 2 go out and 3 never does; with none, no value goes out; in every case
    // the finish is delivered.
    EXPECT_EQ(recorder->values, each.expected) << each.name;
    EXPECT_EQ(recorder->finished, each.finished) << each.name;
    // The cancellable that the function returned is cancelled exactly once when the stream ends,
    // whatever the demand.
    EXPECT_EQ(workCancelled, 1) << each.name;
    EXPECT_TRUE(recorder->violations.empty()) << each.name;
  }
}

TEST(Create, LaterSendsWaitForDemandAndCancelEndsTheWork) {
  // Keeping a copy of the emitter lets the test send after the create function has returned.
  std::optional<Emitter<int, Never>> kept;
  int workCancelled = 0;
  auto publisher = create<int>([&](Emitter<int, Never> emitter) {
    kept = emitter;
    return AnyCancellable([&] { ++workCancelled; });
  });
  auto recorder = makeRecorder<int, Never>(Demand::max(1));
  publisher.subscribe(recorder);
  kept->send(1);
  kept->send(2);
  // The demand of one is used up by 1, so 2 waits.
  EXPECT_EQ(recorder->values, std::vector<int>{1});
  recorder->request(Demand::max(5));
  // The new demand lets the waiting 2 go out; nothing else was queued.
  EXPECT_EQ(recorder->values, (std::vector<int>{1, 2}));
  recorder->cancel();
  // Cancelling the subscription runs the work's cancellable once.
  EXPECT_EQ(workCancelled, 1);
  kept->send(3);
  // A send after cancel delivers nothing.
  EXPECT_EQ(recorder->values, (std::vector<int>{1, 2}));
  EXPECT_TRUE(recorder->violations.empty());
}

TEST(Create, EverySubscriptionCallsTheFunctionAgain) {
  int calls = 0;
  auto publisher = create<int>([&](Emitter<int, Never> emitter) {
    emitter.send(++calls);
    return AnyCancellable();
  });
  auto first = makeRecorder<int, Never>();
  auto second = makeRecorder<int, Never>();
  publisher.subscribe(first);
  publisher.subscribe(second);
  EXPECT_EQ(first->values, std::vector<int>{1});
  // Each subscription runs the function again, so the counter gives 1 to the first subscriber and
  // 2 to the second.
  EXPECT_EQ(second->values, std::vector<int>{2});
}

TEST(Reactive, OffersTheWrapperAtTypeAndInstanceLevel) {
  // Deriving from ReactiveCompatible with its own type gives Store the instance and type-level
  // reactive accessors used below.
  struct Store : ReactiveCompatible<Store> {
    int value = 3;
  };
  Store store;
  // The wrapper's base refers to the store itself, as the address comparison shows.
  EXPECT_EQ(&store.reactive().base, &store);
  int seen = 0;
  store.modifyReactive([&](Reactive<Store>& wrapper) { seen = wrapper.base.value; });
  store.setReactive(store.reactive());
  EXPECT_EQ(seen, 3);
  bool calledType = false;
  Store::modifyReactiveType([&](ReactiveType<Store>&) { calledType = true; });
  Store::setReactiveType(Store::reactiveType());
  EXPECT_TRUE(calledType);
}
