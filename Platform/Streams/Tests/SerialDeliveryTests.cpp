// Delivery from several threads: a thread that finds a delivery in progress leaves its element
// to the delivering thread and returns, so no caller ever waits for another caller's
// subscriber; the receiving stage on the main thread keeps the order of arrival.
#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Locks/ThreadSafety.hpp"
#include "Streams/details/Drain.hpp"
#include "Support.hpp"

using namespace platform;
using namespace std::chrono_literals;
using streams_test::Signal;
using streams_test::Watchdog;

namespace {

// A subscriber that blocks inside the delivery of one value until the test lets it go, and
// records every value with the thread that delivered it.
class BlockingSubscriber final : public Subscriber<int, Never> {
 public:
  BlockingSubscriber(Demand demand, int blockingValue) : demand_(demand), blockingValue_(blockingValue) {}

  void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
    {
      MutexLock lock(mutex_);
      subscription_ = subscription;
    }
    subscription->request(demand_);
  }
  Demand receiveValue(const int& value) override {
    if (active_.fetch_add(1) > 0) overlapped_ = true;
    {
      MutexLock lock(mutex_);
      if (!demand_.allows(values_.size() + 1)) beyondDemand_ = true;
      values_.push_back(value);
      threads_.push_back(std::this_thread::get_id());
    }
    if (value == blockingValue_) {
      insideDelivery.raise();
      releasedInTime_ = release.wait(5s);
    }
    active_.fetch_sub(1);
    return Demand::none();
  }
  void receiveCompletion(const Completion<Never>&) override {}

  void cancel() {
    std::shared_ptr<Subscription> subscription;
    {
      MutexLock lock(mutex_);
      subscription = std::move(subscription_);
    }
    if (subscription) subscription->cancel();
  }
  [[nodiscard]] std::vector<int> values() const {
    MutexLock lock(mutex_);
    return values_;
  }
  [[nodiscard]] std::vector<std::thread::id> threads() const {
    MutexLock lock(mutex_);
    return threads_;
  }
  [[nodiscard]] bool releasedInTime() const { return releasedInTime_; }
  [[nodiscard]] bool overlapped() const { return overlapped_; }
  [[nodiscard]] bool beyondDemand() const {
    MutexLock lock(mutex_);
    return beyondDemand_;
  }

  Signal insideDelivery;
  Signal release;

 private:
  const Demand demand_;
  const int blockingValue_;
  mutable Mutex mutex_;
  std::vector<int> values_ TARVO_GUARDED_BY(mutex_);
  std::vector<std::thread::id> threads_ TARVO_GUARDED_BY(mutex_);
  bool beyondDemand_ TARVO_GUARDED_BY(mutex_) = false;
  std::shared_ptr<Subscription> subscription_ TARVO_GUARDED_BY(mutex_);
  std::atomic<int> active_{0};
  std::atomic<bool> overlapped_{false};
  std::atomic<bool> releasedInTime_{false};
};

// One source under test: a publisher, the values it gives a new subscriber before any send,
// and how to send into it.
struct Source {
  AnyPublisher<int, Never> publisher;
  std::vector<int> initial;
  std::function<void(int)> send;
};

struct SourceCase {
  std::string name;
  std::function<Source()> make;
  friend void PrintTo(const SourceCase& each, std::ostream* stream) { *stream << each.name; }
};

std::vector<SourceCase> sourceCases() {
  return {
      {"PassthroughSubject",
       [] {
         PassthroughSubject<int> subject;
         return Source{subject | eraseToAnyPublisher(), {}, [subject](int value) { subject.send(value); }};
       }},
      {"CurrentValueSubject",
       [] {
         CurrentValueSubject<int> subject(0);
         return Source{subject | eraseToAnyPublisher(), {0}, [subject](int value) { subject.send(value); }};
       }},
      {"Published",
       [] {
         auto published = std::make_shared<Published<int>>(0);
         return Source{published->publisher(), {0}, [published](int value) { published->set(value); }};
       }},
      {"create",
       [] {
         auto emitter = std::make_shared<std::optional<Emitter<int, Never>>>();
         auto publisher = create<int>([emitter](Emitter<int, Never> each) {
           *emitter = each;
           return AnyCancellable();
         });
         return Source{publisher | eraseToAnyPublisher(), {}, [emitter](int value) { (*emitter)->send(value); }};
       }},
      {"mergeMany",
       [] {
         PassthroughSubject<int> first, second;
         return Source{mergeMany(std::vector<PassthroughSubject<int>>{first, second}) | eraseToAnyPublisher(), {},
                       [first](int value) { first.send(value); }};
       }},
      {"combineLatest",
       [] {
         PassthroughSubject<int> subject;
         return Source{combineLatest(subject, just(10), just(20), [](int value, int, int) { return value; }) |
                           eraseToAnyPublisher(),
                       {},
                       [subject](int value) { subject.send(value); }};
       }},
      {"share",
       [] {
         PassthroughSubject<int> subject;
         return Source{subject | share() | eraseToAnyPublisher(), {}, [subject](int value) { subject.send(value); }};
       }},
      {"shareReplay",
       [] {
         CurrentValueSubject<int> subject(0);
         return Source{subject | shareReplay() | eraseToAnyPublisher(), {0}, [subject](int value) { subject.send(value); }};
       }},
  };
}

class LeavesItsElementToTheDeliveringThread : public testing::TestWithParam<SourceCase> {};

// A worker's delivery of 1 is in progress (its subscriber is blocked in it) when the main thread
// sends 2 and 3: the main thread must return at once, and the worker delivers 2 after 1, while
// demand (initial values + 2) still holds 3 back.
TEST_P(LeavesItsElementToTheDeliveringThread, TheSenderReturnsAndTheDeliveringThreadDeliversInOrder) {
  Watchdog watchdog(GetParam().name);
  Source source = GetParam().make();
  auto subscriber = std::make_shared<BlockingSubscriber>(Demand::max(source.initial.size() + 2), 1);
  source.publisher.subscribe(subscriber);

  std::thread worker([&] { source.send(1); });
  const auto workerId = worker.get_id();
  ASSERT_TRUE(subscriber->insideDelivery.wait());
  source.send(2);  // would wait for the worker's subscriber if delivery held a lock
  source.send(3);
  subscriber->release.raise();
  worker.join();

  auto expected = source.initial;
  expected.push_back(1);
  expected.push_back(2);
  EXPECT_TRUE(subscriber->releasedInTime()) << "the main thread's send waited for the worker's delivery";
  EXPECT_EQ(subscriber->values(), expected);
  ASSERT_EQ(subscriber->threads().size(), expected.size());
  EXPECT_EQ(subscriber->threads().back(), workerId) << "2 is delivered by the thread that was delivering";
  EXPECT_FALSE(subscriber->overlapped());
  EXPECT_FALSE(subscriber->beyondDemand());
  subscriber->cancel();
}

INSTANTIATE_TEST_SUITE_P(EverySource, LeavesItsElementToTheDeliveringThread, testing::ValuesIn(sourceCases()),
                         [](const testing::TestParamInfo<SourceCase>& parameter) { return parameter.param.name; });

}  // namespace

// The drain under load: the thread that entered first and other threads submit at once. Every event runs exactly once, never two
// at a time, and each thread's events run in the order it submitted them.
TEST(SerialDelivery, EveryEventRunsOnceOneAtATimeInEachSendersOrderWhileThreadsRace) {
  Watchdog watchdog("drain under load");
  struct Event {
    int thread;
    int sequence;
  };
  constexpr int threads = 4;
  constexpr int eventsPerThread = 3000;
  details::Drain<Event> drain;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> lastSeen(threads, -1);  // the runner's: needs no lock
  int outOfOrder = 0;
  int ran = 0;
  const auto run = [&](Event& event) {
    if (running.fetch_add(1) != 0) overlapped = true;
    if (event.sequence != lastSeen[static_cast<std::size_t>(event.thread)] + 1) ++outOfOrder;
    lastSeen[static_cast<std::size_t>(event.thread)] = event.sequence;
    ++ran;
    running.fetch_sub(1);
  };
  const auto send = [&](int thread) {
    for (int sequence = 0; sequence < eventsPerThread; ++sequence) {
      Event event{thread, sequence};
      if (!drain.tryRun([&] { run(event); }, run)) drain.submit(event, run);
    }
  };
  drain.submit(Event{0, -1 + 1}, run);
  std::vector<std::thread> others;
  for (int thread = 1; thread < threads; ++thread) others.emplace_back(send, thread);
  for (int sequence = 1; sequence < eventsPerThread; ++sequence) {
    Event event{0, sequence};
    if (!drain.tryRun([&] { run(event); }, run)) drain.submit(event, run);
  }
  for (auto& thread : others) thread.join();
  drain.submit(Event{0, eventsPerThread}, run);  // runs whatever a racing runner left behind
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(ran, threads * eventsPerThread + 1);
}

// Subjects' first sends race from the start: the thread that subscribes and three others,
// released together, each send into fresh subjects whose sinks add to plain counters. Two
// deliveries at once lose increments (and ThreadSanitizer sees the race); an element left for a
// runner that has gone loses the element. There is no final send to flush what was left: every
// round's sums must be exact as soon as the senders have returned.
TEST(SerialDelivery, ASubscribersCallsNeverOverlapWhenItsFirstSendsRace) {
  Watchdog watchdog("first sends racing");
  constexpr int senders = 4;
  constexpr std::size_t subjectsPerRound = 32;
  constexpr int valuesPerSubjectAndSender = 60;
  const int rounds = streams_test::underThreadSanitizer ? 20 : 300;
  struct Counted {
    PassthroughSubject<int> subject;
    long sum = 0;  // the sink's own: deliveries must not overlap
    std::atomic<int> inside{0};
    bool overlapped = false;
    AnyCancellable subscription;
  };
  std::vector<std::unique_ptr<Counted>> counted(subjectsPerRound);
  std::barrier roundStart(senders);
  std::barrier roundEnd(senders);
  int broken = 0;  // subjects whose deliveries overlapped or lost an element
  const auto send = [&](int sender) {
    for (int round = 0; round < rounds; ++round) {
      if (sender == 0) {
        for (auto& each : counted) {
          each = std::make_unique<Counted>();
          each->subscription = each->subject | sink([&each = *each](const int& value) {
            if (each.inside.fetch_add(1, std::memory_order_relaxed) != 0) each.overlapped = true;
            const long before = each.sum;
            for (int step = 0; step < 64; ++step) asm volatile("");  // a delivery takes a while
            each.sum = before + value;
            each.inside.fetch_sub(1, std::memory_order_relaxed);
          });
        }
      }
      roundStart.arrive_and_wait();
      for (int index = 0; index < valuesPerSubjectAndSender; ++index) {
        for (auto& each : counted) each->subject.send(1);
      }
      roundEnd.arrive_and_wait();
      if (sender == 0) {
        for (const auto& each : counted) {
          if (each->overlapped || each->sum != long{senders} * valuesPerSubjectAndSender) ++broken;
        }
      }
    }
  };
  std::vector<std::thread> others;
  for (int sender = 1; sender < senders; ++sender) others.emplace_back(send, sender);
  send(0);
  for (auto& thread : others) thread.join();
  EXPECT_EQ(broken, 0) << "of " << rounds * subjectsPerRound << " subjects";
}

// A subscriber that throws would leave the values other threads handed to its delivery with
// nobody to deliver them: the process ends with a message instead.
TEST(SerialDeliveryDeathTest, ASubscriberThatThrowsEndsTheProcessWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        PassthroughSubject<int> subject;
        auto subscription = subject | sink([](const int&) { throw std::runtime_error("broken subscriber"); });
        subject.send(1);
      },
      "stream delivery: work threw \\(broken subscriber\\)");
}

// A thread is delivering when another thread's send comes in, which leaves its value to that
// delivery. Demand the subscriber asks for inside the
// delivery still counts at once, so the value left to it goes out after it instead of being
// dropped for want of demand.
TEST(SerialDelivery, DemandAskedForInsideADeliveryCountsAtOnceAfterAnotherThreadCameIn) {
  Watchdog watchdog("another sender while delivering");
  PassthroughSubject<int> subject;
  std::vector<int> seen;
  std::shared_ptr<Subscription> link;
  AnySubscriber<int, Never> subscriber(
      [&](std::shared_ptr<Subscription> subscription) {
        link = subscription;
        subscription->request(Demand::max(1));
      },
      [&](const int& value) {
        seen.push_back(value);
        if (value == 1) {
          std::thread([&] { subject.send(2); }).join();  // finds this delivery running: leaves 2 to it
          link->request(Demand::max(1));
        }
        return Demand::none();
      },
      nullptr);
  subject.subscribe(subscriber.asSubscriber());
  subject.send(1);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  link->cancel();
}

// The cycle of the settings store in small: a combining function takes a lock that the main
// thread holds while it sends into the same combination.
TEST(SerialDelivery, ACombiningFunctionWaitingForALockHeldByAnotherSenderDoesNotDeadlock) {
  Watchdog watchdog("combineLatest under a lock");
  std::recursive_mutex storeLock;
  PassthroughSubject<int> first, second, third;
  Signal workerCombining;
  std::vector<std::string> combined;
  auto cancellable = combineLatest(first, second, third,
                                   [&](int a, int b, int c) {
                                     if (b == 2) workerCombining.raise();
                                     std::lock_guard lock(storeLock);
                                     return std::to_string(a) + std::to_string(b) + std::to_string(c);
                                   }) |
                     sink([&](const std::string& value) { combined.push_back(value); });
  first.send(0);
  second.send(0);
  third.send(0);

  std::thread worker;
  {
    std::lock_guard lock(storeLock);
    worker = std::thread([&] { second.send(2); });  // combines, then waits for the lock
    ASSERT_TRUE(workerCombining.wait());
    first.send(1);  // the worker is delivering: left to it
    third.send(3);
  }
  worker.join();
  EXPECT_EQ(combined, (std::vector<std::string>{"000", "020", "120", "123"}));
}

// A subscriber that waits for a queue, whose work sends into the same subject.
TEST(SerialDelivery, ASubscriberWaitingForAQueueThatSendsIntoItsSubjectDoesNotHang) {
  Watchdog watchdog("subscriber waiting on a queue");
  DispatchQueue queue("com.vantoro.test.streams.drain");
  PassthroughSubject<int> subject;
  std::vector<std::string> log;
  auto cancellable = subject | sink([&](const int& value) {
                       log.push_back("begin " + std::to_string(value));
                       if (value == 1) queue.sync([&] { subject.send(2); });
                       log.push_back("end " + std::to_string(value));
                     });
  subject.send(1);
  EXPECT_EQ(log, (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2"}));
}

// The main-thread scheduler runs at once on the main thread; a receiving stage must still
// deliver what a worker handed it earlier first.
TEST(MainThreadOrder, AValueSentOnTheMainThreadWaitsForTheWorkersValueStillQueued) {
  PassthroughSubject<int> subject;
  std::vector<int> seen;
  std::atomic<bool> offMain{false};
  auto cancellable = subject | receiveOn(MainThreadScheduler::shared()) | sink([&](const int& value) {
                       if (!isMainThread()) offMain = true;
                       seen.push_back(value);
                     });
  std::thread([&] { subject.send(1); }).join();  // posted to the main queue
  subject.send(2);                               // on the main thread
  subject.send(3);
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return seen.size() == 3; }));
  RunLoop::drainMain();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(offMain);
}

TEST(MainThreadOrder, AMainThreadStreamKeepsTheOrderOfArrivalAndReplaysTheLatest) {
  CurrentValueSubject<bool> value(false);
  auto stream = value | asMainThreadStream();
  std::vector<bool> seen;
  auto cancellable = stream | sink([&](const bool& element) { seen.push_back(element); });
  std::thread([&] { value.send(true); }).join();
  value.send(false);
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return seen.size() == 3; }));
  RunLoop::drainMain();
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));

  std::optional<bool> replayed;
  auto late = stream | sink([&](const bool& element) { replayed = element; });
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return replayed.has_value(); }));
  EXPECT_EQ(replayed, false);
}
