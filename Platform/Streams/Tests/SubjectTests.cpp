/*
 * Checks the subjects' delivery rules by driving them with recorders from Support.hpp or inline
 * sinks, then comparing what each subscriber saw. PassthroughSubject delivers only to subscribers
 * that have demand at the moment of sending and keeps nothing for later. CurrentValueSubject holds
 * one latest value, which a subscriber gets as soon as it has demand. A completion ends every
 * current subscription and is replayed at once to later subscribers, while values sent after it
 * are ignored. Published is checked for publishing before storing, for get() agreeing with replay
 * after nested sets, and for its will-change announcement.
 */
#include <functional>
#include <string>
#include <vector>

#include "Support.hpp"

using namespace platform;
using streams_test::makeRecorder;
using streams_test::TestError;

TEST(PassthroughSubject, SendsToEverySubscriberWithDemandAndDropsForThoseWithout) {
  PassthroughSubject<int, TestError> subject;
  subject.send(0);  // nobody listens: gone
  auto unlimited = makeRecorder<int>();
  // Demand::max(1) with no demand per value lets this recorder take exactly one value, so 2 and 3
  // are dropped for it.
  auto one = makeRecorder<int>(Demand::max(1));
  // Subscribed with no demand, so it receives nothing until it requests.
  auto none = makeRecorder<int>(Demand::none());
  subject.subscribe(unlimited);
  subject.subscribe(one);
  subject.subscribe(none);
  subject.send(1);
  subject.send(2);
  none->request(Demand::max(1));  // no buffering: 1 and 2 are gone for it
  subject.send(3);
  EXPECT_EQ(unlimited->values, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(one->values, std::vector<int>{1});
  EXPECT_EQ(none->values, std::vector<int>{3});
  // Recorder notes a violation for any value beyond its granted demand, so empty lists show the
  // subject dropped rather than overdelivered.
  for (const auto& recorder : {unlimited, one, none}) EXPECT_TRUE(recorder->violations.empty());
}

TEST(PassthroughSubject, CompletesEveryoneOnceAndLaterSubscribersAtOnce) {
  PassthroughSubject<int, TestError> subject;
  auto early = makeRecorder<int>();
  subject.subscribe(early);
  // The first completion wins: the failure ends early's subscription, and the later finished and
  // the value 9 reach nobody.
  subject.send(Completion<TestError>::failure(TestError{1}));
  subject.send(Completion<TestError>::finished());
  subject.send(9);
  // It has no demand, yet it still gets the stored failure at once, because completions need no
  // demand.
  auto late = makeRecorder<int>(Demand::none());
  subject.subscribe(late);
  EXPECT_EQ(early->failures, std::vector<TestError>{TestError{1}});
  EXPECT_EQ(late->failures, std::vector<TestError>{TestError{1}});
  EXPECT_TRUE(early->values.empty());
  // Completion removes every subscriber, and the late one is completed without being kept.
  EXPECT_EQ(subject.subscriberCount(), 0u);
  EXPECT_TRUE(early->violations.empty());
  EXPECT_TRUE(late->violations.empty());
}

TEST(PassthroughSubject, KeepsSubscribersUntilTheyCancel) {
  PassthroughSubject<int> subject;
  auto first = makeRecorder<int, Never>();
  auto second = makeRecorder<int, Never>();
  subject.subscribe(first);
  subject.subscribe(second);
  EXPECT_EQ(subject.subscriberCount(), 2u);
  // The count is checked after the send, which must skip the cancelled subscriber and leave only
  // second.
  first->cancel();
  subject.send(1);
  EXPECT_EQ(subject.subscriberCount(), 1u);
  EXPECT_TRUE(first->values.empty());
  EXPECT_EQ(second->values, std::vector<int>{1});
}

TEST(PassthroughSubject, ValueSentFromInsideADeliveryArrivesAfterIt) {
  PassthroughSubject<int> subject;
  std::vector<int> seen;
  // The sink sends 2 while still handling 1; the expected 1, -1, 2, -2 shows the nested send is
  // queued and delivered after the outer delivery returns, not re-entrantly.
  auto cancellable = subject | sink([&](const int& value) {
                       seen.push_back(value);
                       if (value == 1) subject.send(2);
                       seen.push_back(-value);
                     });
  subject.send(1);
  EXPECT_EQ(seen, (std::vector<int>{1, -1, 2, -2}));
}

TEST(CurrentValueSubject, GivesTheCurrentValueOnceDemandedAndRepeatsEqualValues) {
  CurrentValueSubject<int, TestError> subject(5);
  // No demand at subscription, so the current value 5 waits for the request.
  auto recorder = makeRecorder<int>(Demand::none());
  subject.subscribe(recorder);
  EXPECT_TRUE(recorder->values.empty());
  recorder->request(Demand::max(1));
  EXPECT_EQ(recorder->values, std::vector<int>{5});
  recorder->request(Demand::unlimited());
  // Sending 5, equal to the current value, is still delivered, and setValue delivers too, giving
  // 5, 5, 6.
  subject.send(5);
  subject.setValue(6);
  EXPECT_EQ(recorder->values, (std::vector<int>{5, 5, 6}));
  EXPECT_EQ(subject.value(), 6);
  EXPECT_TRUE(recorder->violations.empty());
}

TEST(CurrentValueSubject, ASubscriberWithoutDemandGetsTheLatestWhenItAsks) {
  CurrentValueSubject<int> subject(1);
  // One value of demand takes the initial 1, leaving none for 2 and 3; the later request gets the
  // latest value, 3, not the missed 2.
  auto recorder = makeRecorder<int, Never>(Demand::max(1));
  subject.subscribe(recorder);
  subject.send(2);
  subject.send(3);
  recorder->request(Demand::max(1));
  EXPECT_EQ(recorder->values, (std::vector<int>{1, 3}));
  EXPECT_TRUE(recorder->violations.empty());
}

TEST(CurrentValueSubject, AfterCompletionKeepsTheValueAndGivesOnlyTheCompletion) {
  CurrentValueSubject<int> subject(1);
  // After finishing, send(2) changes neither value() nor any subscriber, and a later subscriber
  // gets only finished.
  subject.send(Completion<Never>::finished());
  subject.send(2);
  auto late = makeRecorder<int, Never>();
  subject.subscribe(late);
  EXPECT_EQ(subject.value(), 1);
  EXPECT_TRUE(late->values.empty());
  EXPECT_TRUE(late->finished);
}

TEST(Published, PublishesCurrentValueThenEverySetBeforeStoring) {
  Published<int> count(1);
  std::vector<std::pair<int, int>> seen;  // (published value, property value at that moment)
  // The pair {2, 1} shows the sink sees the new value while get() still reads the old one:
  // publishing happens before storing.
  auto cancellable = count.publisher() | sink([&](const int& value) { seen.emplace_back(value, count.get()); });
  count = 2;
  // Setting the same value 2 again is published anyway.
  count.set(2);
  // modify publishes its result 7 while get() still reads 2.
  count.modify([](int& value) { value += 5; });
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, 2}, {7, 2}}));
  EXPECT_EQ(count.get(), 7);
}

// A subscriber that sets the property again while handling a set: afterwards the value read
// and the value a new subscriber is given are the last one set.
TEST(Published, TheValueReadAndTheValueReplayedAgreeAfterASetFromInsideADelivery) {
  struct Case {
    std::string name;
    std::function<void(Published<int>&, int)> react;  // what the first subscriber does with each value
    std::function<void(Published<int>&)> act;
    int expected;
  };
  // Third case: act modifies to 5; the sink, seeing 5, adds 10 to the stored value, still 0
  // because storing comes after publishing, so the result is 10, not 15. Fourth case: the inner
  // set to 0 is kept over the outer 7.
  const std::vector<Case> cases = {
      {"a sink sets again while handling a set", [](Published<int>& property, int value) { if (value == 1) property.set(2); },
       [](Published<int>& property) { property.set(1); }, 2},
      {"each set sets the next", [](Published<int>& property, int value) { if (value > 0 && value < 4) property.set(value + 1); },
       [](Published<int>& property) { property.set(1); }, 4},
      {"a sink modifies while handling a modify",
       [](Published<int>& property, int value) { if (value == 5) property.modify([](int& current) { current += 10; }); },
       [](Published<int>& property) { property.modify([](int& current) { current = 5; }); }, 10},
      {"a sink sets back to the old value", [](Published<int>& property, int value) { if (value == 7) property.set(0); },
       [](Published<int>& property) { property.set(7); }, 0},
  };
  // Each case starts a fresh property at 0, and a subscriber added after act must be replayed the
  // same value that get() reads.
  for (const auto& each : cases) {
    Published<int> property(0);
    auto reacting = property.publisher() | sink([&](const int& value) { each.react(property, value); });
    each.act(property);
    std::vector<int> replayed;
    auto late = property.publisher() | sink([&](const int& value) { replayed.push_back(value); });
    EXPECT_EQ(property.get(), each.expected) << each.name;
    EXPECT_EQ(replayed, std::vector<int>{each.expected}) << each.name;
  }
}

TEST(Published, AnnouncesEachChangeOnItsObjectsWillChangePublisher) {
  struct Model {
    ObservableObjectPublisher willChange;
    Published<std::string> name{"a", willChange};
    [[nodiscard]] const ObservableObjectPublisher& objectWillChange() const { return willChange; }
  };
  // Checks at compile time that Model meets ObservableObject.
  static_assert(ObservableObject<Model>);
  Model model;
  std::vector<std::string> namesAtWillChange;
  // The first announcement reads "a", so willChange fires before the property stores; setting the
  // same "b" again still announces.
  auto cancellable = model.objectWillChange() | sink([&](const WillChange&) { namesAtWillChange.push_back(model.name.get()); });
  model.name = "b";
  model.name = "b";
  EXPECT_EQ(namesAtWillChange, (std::vector<std::string>{"a", "b"}));
}

TEST(Published, ModifyWritesBackWhenTheBodyThrows) {
  Published<int> value(1);
  // The body assigns 4 and then throws; the exception still reaches the caller.
  EXPECT_THROW(value.modify([](int& current) {
    current = 4;
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  // The value written before the throw is kept.
  EXPECT_EQ(value.get(), 4);
}
