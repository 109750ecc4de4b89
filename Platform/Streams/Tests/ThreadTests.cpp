// Tests that cross threads (also run under ThreadSanitizer): sends racing with cancels,
// concurrent senders, deliveries hopping to queues and to the main thread.
#include <atomic>
#include <barrier>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Support.hpp"

using namespace platform;
using namespace std::chrono_literals;
using streams_test::makeRecorder;
using streams_test::TestError;

// How many values a sender that races with cancels and subscriptions sends at most.
constexpr int maximumRacingValues = 100000;

TEST(MainThreadScheduler, RunsAtOnceOnTheMainThreadAndPostsFromElsewhere) {
  // schedule runs the closure inline on the main thread; called from a background queue, it posts
  // to the main thread instead.
  ASSERT_TRUE(isMainThread());
  auto scheduler = MainThreadScheduler::shared();
  bool ranInline = false;
  scheduler.schedule([&] { ranInline = true; });
  EXPECT_TRUE(ranInline);

  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> done{false};
  DispatchQueue background("com.vantoro.test.streams.background");
  background.async([&] {
    scheduler.schedule([&] {
      ranOnMain = isMainThread();
      done = true;
    });
  });
  // The posted closure runs only while the main loop is pumped here, and EXPECT_TRUE requires
  // runMainUntil to report success.
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return done.load(); }));
  EXPECT_TRUE(ranOnMain);
}

TEST(DispatchQueueScheduler, RunsOnItsQueueInOrder) {
  DispatchQueue queue("com.vantoro.test.streams.serial");
  DispatchQueueScheduler scheduler(queue);
  std::vector<int> order;
  std::atomic<bool> onQueue{true};
  std::atomic<bool> done{false};
  for (int index = 0; index < 5; ++index) {
    scheduler.schedule([&, index] {
      // Each closure folds its own check into onQueue, so a single closure run elsewhere leaves it
      // false.
      onQueue = onQueue && queue.isCurrent();
      order.push_back(index);
    });
  }
  // Scheduled 1ms later on the same serial queue, this runs after the five immediate closures, so
  // order is complete once done is set.
  scheduler.schedule(scheduler.now() + 1ms, [&] { done = true; });
  while (!done) std::this_thread::yield();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(onQueue);
}

TEST(MainThreadStream, DeliversElementsSentFromAnotherThreadOnTheMainThread) {
  PassthroughSubject<int> subject;
  // The sender thread's sends are only handed to the main thread, so the main loop is pumped until
  // all three arrive, in send order.
  auto stream = subject | asMainThreadStream();
  std::vector<int> seen;
  std::atomic<bool> allOnMain{true};
  auto cancellable = stream | sink([&](const int& value) {
                       allOnMain = allOnMain && isMainThread();
                       seen.push_back(value);
                     });
  std::thread sender([&] {
    for (int value = 1; value <= 3; ++value) subject.send(value);
  });
  sender.join();
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(allOnMain);
}

TEST(MainThreadStream, ASubscriberOnAnotherThreadStillReceivesOnTheMainThread) {
  CurrentValueSubject<int> subject(8);
  auto stream = subject | asMainThreadStream();
  // A subscriber made on the main thread first, so the one made on the other thread is not the
  // stream's first.
  auto keepConnected = stream | sink([](const int&) {});
  std::atomic<int> received{0};
  std::atomic<bool> onMain{false};
  std::optional<AnyCancellable> cancellable;
  std::thread subscriber([&] {
    cancellable = stream | sink([&](const int& value) {
                    onMain = isMainThread();
                    received = value;
                  });
  });
  subscriber.join();
  // The subscriber made on another thread still gets the current value 8, and onMain shows it
  // arrived on the main thread.
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return received.load() == 8; }));
  EXPECT_TRUE(onMain);
}

TEST(PassthroughSubjectThreads, SendsRaceWithCancelsWithoutBreakingTheRules) {
  PassthroughSubject<int, TestError> subject;
  std::vector<std::shared_ptr<streams_test::Recorder<int>>> recorders;
  // Sixteen recorders with unlimited demand, cancelled one at a time while the sender runs.
  for (int index = 0; index < 16; ++index) {
    recorders.push_back(makeRecorder<int>());
    subject.subscribe(recorders.back());
  }
  std::atomic<bool> stop{false};
  // Bounded: a canceller that finds the drain idle becomes its runner and delivers every value
  // left meanwhile, so a sender that never stops could keep it busy for good.
  std::thread sender([&] {
    for (int value = 0; !stop && value < maximumRacingValues; ++value) subject.send(value);
  });
  for (auto& recorder : recorders) {
    std::this_thread::yield();
    recorder->cancel();
  }
  stop = true;
  sender.join();
  // Every cancel has taken effect, so the subject has no subscribers left.
  EXPECT_EQ(subject.subscriberCount(), 0u);
  for (auto& recorder : recorders) {
    const auto before = recorder->valuesSeen().size();
    // A send after all cancels must reach nobody, so each recorder's count stays the same.
    subject.send(-1);
    EXPECT_EQ(recorder->valuesSeen().size(), before);
    EXPECT_TRUE(recorder->violations.empty());
    // Recorder's CallGuard sets overlapped when two receive calls run at once; it must stay false
    // although both the sender and a canceller can end up delivering.
    EXPECT_FALSE(recorder->overlapped);
  }
}

TEST(PassthroughSubjectThreads, ConcurrentSendersReachEverySubscriberInOneOrderOneAtATime) {
  PassthroughSubject<int> subject;
  auto first = makeRecorder<int, Never>();
  auto second = makeRecorder<int, Never>();
  subject.subscribe(first);
  subject.subscribe(second);
  std::vector<std::thread> senders;
  for (int sender = 0; sender < 4; ++sender) {
    senders.emplace_back([&, sender] {
      // Values sender * 1000 + index are distinct across senders, so equal lists in both
      // subscribers show one shared delivery order for all 2000 values.
      for (int index = 0; index < 500; ++index) subject.send(sender * 1000 + index);
    });
  }
  for (auto& thread : senders) thread.join();
  EXPECT_EQ(first->valuesSeen().size(), 2000u);
  EXPECT_EQ(first->valuesSeen(), second->valuesSeen());
  EXPECT_FALSE(first->overlapped);
  EXPECT_FALSE(second->overlapped);
}

TEST(CreateThreads, AnEmitterOnAnotherThreadStopsWhenTheSubscriberCancels) {
  std::atomic<bool> stop{false};
  std::thread worker;
  std::atomic<int> workCancelled{0};
  auto publisher = create<int>([&](Emitter<int, Never> emitter) {
    // The worker keeps its own copy of the emitter and sends until stop; the AnyCancellable
    // returned runs when the subscription is cancelled.
    worker = std::thread([emitter, &stop] {
      for (int value = 0; !stop; ++value) emitter.send(value);
    });
    return AnyCancellable([&] { ++workCancelled; });
  });
  // It asks for 100 and then one more per value, so demand never runs out and the worker keeps
  // sending until the cancel.
  auto recorder = makeRecorder<int, Never>(Demand::max(100), Demand::max(1));
  publisher.subscribe(recorder);
  while (recorder->valuesSeen().size() < 50) std::this_thread::yield();
  recorder->cancel();
  const auto afterCancel = recorder->valuesSeen().size();
  stop = true;
  worker.join();
  // The cancel action must run exactly once.
  EXPECT_EQ(workCancelled, 1);
  EXPECT_LE(recorder->valuesSeen().size(), afterCancel + 1);  // at most one was in flight
  EXPECT_TRUE(recorder->violations.empty());
}

TEST(MergeManyThreads, ChildrenOnDifferentThreadsAreDeliveredOneAtATime) {
  std::vector<PassthroughSubject<int>> children(4);
  auto recorder = makeRecorder<int, Never>();
  // Each child finishes after its 500 values; all 2000 values, finished, and no "value after
  // completion" violation show the merged stream finishes only after every child has.
  mergeMany(children).subscribe(recorder);
  std::vector<std::thread> senders;
  for (std::size_t child = 0; child < children.size(); ++child) {
    senders.emplace_back([&, child] {
      for (int index = 0; index < 500; ++index) children[child].send(index);
      children[child].send(Completion<Never>::finished());
    });
  }
  for (auto& thread : senders) thread.join();
  EXPECT_EQ(recorder->valuesSeen().size(), 2000u);
  EXPECT_TRUE(recorder->finished);
  EXPECT_FALSE(recorder->overlapped);
  EXPECT_TRUE(recorder->violations.empty());
}

TEST(ReceiveOnThreads, DeliversOnTheQueueInOrderAndStopsAfterCancel) {
  DispatchQueue queue("com.vantoro.test.streams.receive");
  PassthroughSubject<int> subject;
  std::atomic<int> received{0};
  std::atomic<bool> allOnQueue{true};
  std::atomic<bool> inOrder{true};
  int last = -1;
  // last is touched only by closures on the serial queue, so it needs no atomic.
  auto cancellable = subject | receiveOn(DispatchQueueScheduler(queue)) | sink([&](const int& value) {
                       allOnQueue = allOnQueue && queue.isCurrent();
                       inOrder = inOrder && value == last + 1;
                       last = value;
                       ++received;
                     });
  queue.sync([] {});  // the sink got its subscription on the queue
  for (int value = 0; value < 1000; ++value) subject.send(value);
  // An empty sync waits for every block already queued, so all 1000 deliveries have run.
  queue.sync([] {});
  EXPECT_EQ(received, 1000);
  EXPECT_TRUE(allOnQueue);
  EXPECT_TRUE(inOrder);
  for (int value = 1000; value < 1100; ++value) subject.send(value);
  cancellable.cancel();
  const int atCancel = received;
  queue.sync([] {});
  // After the cancel, at most one delivery already under way may still land.
  EXPECT_LE(received, atCancel + 1);
}

TEST(SubscribeOnThreads, SubscribesAndRequestsOnTheQueue) {
  DispatchQueue queue("com.vantoro.test.streams.subscribe");
  std::atomic<bool> subscribedOnQueue{false};
  std::atomic<bool> requestedOnQueue{false};
  PassthroughSubject<int> subject;
  // handleEvents records on which queue the subscription and the request arrive.
  auto watched = subject | handleEvents()
                               .receiveSubscription([&](Subscription&) { subscribedOnQueue = queue.isCurrent(); })
                               .receiveRequest([&](Demand) { requestedOnQueue = queue.isCurrent(); });
  auto cancellable = watched | subscribeOn(DispatchQueueScheduler(queue)) | sink([](const int&) {});
  // Two empty syncs let both the subscribe step and the request it leads to finish on the queue
  // before the checks.
  queue.sync([] {});
  queue.sync([] {});
  EXPECT_TRUE(subscribedOnQueue);
  EXPECT_TRUE(requestedOnQueue);
}

TEST(ShareThreads, SubscribersComeAndGoWhileTheUpstreamSends) {
  PassthroughSubject<int> subject;
  // share serves all its subscribers from one upstream; four threads each subscribe and cancel a
  // recorder 100 times while the sender runs.
  auto shared = subject | share();
  std::atomic<bool> stop{false};
  std::thread sender([&] {  // bounded, as above
    for (int value = 0; !stop && value < maximumRacingValues; ++value) subject.send(value);
  });
  std::vector<std::thread> subscribers;
  for (int thread = 0; thread < 4; ++thread) {
    subscribers.emplace_back([&] {
      for (int round = 0; round < 100; ++round) {
        auto recorder = makeRecorder<int, Never>();
        shared.subscribe(recorder);
        std::this_thread::yield();
        recorder->cancel();
        EXPECT_TRUE(recorder->violations.empty());
      }
    });
  }
  for (auto& thread : subscribers) thread.join();
  stop = true;
  sender.join();
  EXPECT_EQ(subject.subscriberCount(), 0u);  // the last one out disconnected
}

// value() changes in the order of delivery: once two threads' racing sends have returned, it
// reads the value the subscriber received last.
TEST(CurrentValueSubjectThreads, AfterRacingSendsTheValueIsTheOneDeliveredLast) {
  // Each round uses two barrier waits: the first starts both sends together, and the second holds
  // both threads until both sends have returned.
  constexpr int rounds = 2'000;
  CurrentValueSubject<int> subject(-1);
  std::atomic<int> delivered{-1};
  auto cancellable = subject | sink([&](const int& value) { delivered = value; });
  std::barrier sync(2);
  std::thread other([&] {
    for (int round = 0; round < rounds; ++round) {
      sync.arrive_and_wait();
      subject.send(2 * round + 1);
      sync.arrive_and_wait();
    }
  });
  int mismatches = 0;
  for (int round = 0; round < rounds; ++round) {
    sync.arrive_and_wait();
    subject.send(2 * round);
    sync.arrive_and_wait();  // both sends returned: whoever delivered has delivered everything
    // A round counts as a mismatch when value() differs from the last delivered value; for
    // example, 4 delivered last while value() reads 5.
    if (subject.value() != delivered) ++mismatches;
  }
  other.join();
  EXPECT_EQ(mismatches, 0);
}

// A send that finds nobody subscribed only records the value: a subscriber joining meanwhile
// from another thread still starts from a value sent (or the initial one) and then sees every
// later value, in order, with none missed or repeated.
TEST(CurrentValueSubjectThreads, ASubscriberJoiningWhileUnsubscribedSendsRunMissesNothing) {
  constexpr int rounds = 200;
  constexpr int values = 2'000;
  int broken = 0;
  for (int round = 0; round < rounds; ++round) {
    CurrentValueSubject<int> subject(-1);
    std::barrier sync(2);
    std::thread sender([&] {
      sync.arrive_and_wait();
      for (int value = 0; value < values; ++value) subject.send(value);
    });
    auto recorder = makeRecorder<int, Never>();
    sync.arrive_and_wait();
    // Odd rounds yield before subscribing, to vary where the subscription lands among the sends.
    if (round % 2) std::this_thread::yield();
    subject.subscribe(recorder);
    sender.join();
    const auto seen = recorder->valuesSeen();
    // Passes when it is consecutive up to 1999, for example -1, 0, …, 1999 or 37, 38, …, 1999; 36
    // then 38 fails for a miss, and 37 twice fails for a repeat.
    bool consecutive = !seen.empty() && seen.back() == values - 1;
    for (std::size_t index = 1; consecutive && index < seen.size(); ++index) {
      consecutive = seen[index] == seen[index - 1] + 1;
    }
    if (!consecutive || !recorder->violations.empty() || recorder->overlapped) ++broken;
    EXPECT_EQ(subject.value(), values - 1);
  }
  EXPECT_EQ(broken, 0);
}

TEST(MainThreadStreamThreads, SubscribingAndCancellingFromOtherThreadsLeavesItConsistent) {
  CurrentValueSubject<int> subject(0);
  auto stream = subject | asMainThreadStream();
  std::vector<std::thread> threads;
  std::atomic<int> deliveredOffMain{0};
  for (int thread = 0; thread < 3; ++thread) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        // Each sink lives for one round: it is cancelled when cancellable is destroyed at the end
        // of the loop body.
        auto cancellable = stream | sink([&](const int&) {
                             if (!isMainThread()) ++deliveredOffMain;
                           });
        subject.send(round);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Runs whatever the threads posted to the main thread, so any delivery they caused is counted
  // before the check.
  RunLoop::drainMain();
  EXPECT_EQ(deliveredOffMain, 0);
  std::optional<int> latest;
  // A fresh subscriber made on the main thread must still get the subject's current value after
  // the cross-thread subscribes and cancels.
  auto cancellable = stream | sink([&](const int& value) { latest = value; });
  EXPECT_TRUE(RunLoop::runMainUntil([&] { return latest.has_value(); }));
  EXPECT_EQ(*latest, subject.value());
}
