// A feedback system driven from several threads: events and proxy writes from any thread reach
// the loop, each thread's in its own order, and the state is written on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Dispatch/DispatchQueue.hpp"
#include "FeedbackViews/FeedbackSystem.hpp"
#include "Streams/HandleEvents.hpp"
#include "Streams/Sink.hpp"
#include "Support.hpp"

namespace {

using feedback_views_test::keptForTheProcess;

constexpr int senders = 4;
constexpr int eventsPerSender = 2'000;

struct Tally {
  std::vector<int> nextBySender = std::vector<int>(senders, 0);  // -1: any sequence may come next
  int outOfOrder = 0;
  int writes = 0;
  bool done = false;
};

struct Step {
  int sender = 0;  // -1: the last event, sent once every other send has returned
  int sequence = 0;
};

TEST(FeedbackSystemThreads, EventsAndWritesFromManyThreadsReachTheLoopAndTheStateIsWrittenOnTheMainThread) {
  ASSERT_TRUE(platform::isMainThread());
  using System = FeedbackViews::FeedbackSystem<Tally, Step>;
  auto reduced = std::make_shared<std::atomic<int>>(0);
  auto count = [reduced](const Tally& tally, const Step& step) {
    ++*reduced;
    Tally next = tally;
    if (step.sender < 0) {
      next.done = true;
      return next;
    }
    const int expected = next.nextBySender[step.sender];
    if (expected != -1 && expected != step.sequence) ++next.outOfOrder;
    next.nextBySender[step.sender] = step.sequence + 1;
    return next;
  };
  auto system = keptForTheProcess(System::make(Tally{}, count, {}));
  std::atomic<bool> writtenOnMain{true};
  auto watching = system->statePublisher() |
                  platform::sink([&writtenOnMain](const Tally&) { writtenOnMain = writtenOnMain && platform::isMainThread(); });

  std::vector<std::thread> threads;
  for (int sender = 0; sender < senders; ++sender) {
    threads.emplace_back([system, sender] {
      auto proxy = system->proxy();
      for (int sequence = 0; sequence < eventsPerSender; ++sequence) proxy.send(Step{sender, sequence});
    });
  }
  // A proxy write from yet another thread: the whole state, in order with the events around it.
  threads.emplace_back([system] {
    Tally written;
    written.writes = 1;
    written.nextBySender.assign(senders, -1);  // the senders' positions are unknown here
    system->proxy().setState(written);
  });
  for (auto& thread : threads) thread.join();
  system->send(Step{-1, 0});

  EXPECT_TRUE(platform::RunLoop::runMainUntil([&system] { return system->state().done; }));
  const Tally tally = system->state();
  EXPECT_EQ(reduced->load(), senders * eventsPerSender + 1) << "every event reduced once";
  EXPECT_EQ(tally.writes, 1);
  EXPECT_EQ(tally.outOfOrder, 0) << "each sender's events in its own order";
  for (const int next : tally.nextBySender) EXPECT_TRUE(next == eventsPerSender || next == -1);
  EXPECT_TRUE(writtenOnMain);
}

}  // namespace
