// Request feedbacks across threads: effects that emit on other threads while the requests
// change, and a whole loop whose effects run on a serial queue and deliver on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Dispatch/DispatchQueue.hpp"
#include "FeedbackLoops/FeedbackLoop.hpp"
#include "FeedbackLoops/RequestFeedback.hpp"
#include "Streams/HandleEvents.hpp"
#include "Streams/Just.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/SubscribeOn.hpp"
#include "Support.hpp"

namespace {

using FeedbackLoops::FallibleEffectPublisher;
using FeedbackLoops::requestFeedback;
using feedback_loops_test::record;
using platform::AnyPublisher;
using platform::ImmediateScheduler;
using platform::Never;
using platform::PassthroughSubject;

TEST(RequestFeedbackThreads, OutputFromManyThreadsWhileRequestsChangeArrivesOnceEachInEachEffectsOrder) {
  using RequestCounts = std::unordered_map<std::string, int>;
  constexpr int senders = 4;
  constexpr int valuesPerSender = 5'000;
  struct Started {
    int request = 0;
    PassthroughSubject<int, Never> output;
  };
  // Touched only from inside the tracking's mutations, and by this thread once they are over.
  std::vector<std::shared_ptr<Started>> started;
  PassthroughSubject<RequestCounts, Never> states;
  auto feedback = requestFeedback<RequestCounts, int, Never>(
      ImmediateScheduler(), [](const RequestCounts& state) { return state; },
      [&started](const int& request, const AnyPublisher<int, Never>&) {
        auto effect = std::make_shared<Started>();
        effect->request = request;
        started.push_back(effect);
        return FallibleEffectPublisher<int, Never>(effect->output, ImmediateScheduler());
      });
  auto events = record(feedback(AnyPublisher<RequestCounts, Never>(states)));

  RequestCounts steady;
  for (int sender = 0; sender < senders; ++sender) steady.emplace("sender " + std::to_string(sender), sender);
  states.send(steady);
  ASSERT_EQ(started.size(), std::size_t{senders});
  std::vector<PassthroughSubject<int, Never>> outputs;
  for (const auto& effect : started) outputs.push_back(effect->output);

  std::vector<std::thread> threads;
  for (int sender = 0; sender < senders; ++sender) {
    threads.emplace_back([&outputs, sender] {
      for (int index = 0; index < valuesPerSender; ++index) outputs[sender].send(sender * valuesPerSender + index);
    });
  }
  // Meanwhile: change the senders' requests (no restart) and start and stop another effect.
  for (int round = 0; round < 500; ++round) {
    RequestCounts changing = steady;
    for (auto& [identifier, request] : changing) request += senders * (round % 2);
    if (round % 2 == 0) changing.emplace("other", 100 + round);
    states.send(changing);
  }
  for (auto& thread : threads) thread.join();
  states.send(steady);

  const auto values = events.values();
  ASSERT_EQ(values.size(), std::size_t{senders} * valuesPerSender);
  std::vector<int> next(senders, 0);
  for (const int value : values) {
    const int sender = value / valuesPerSender;
    ASSERT_EQ(value % valuesPerSender, next[sender]) << "sender " << sender << " out of order";
    ++next[sender];
  }
  EXPECT_EQ(started.size(), std::size_t{senders} + 250) << "the senders' effects were never restarted";
}

// Each state requests one new identifier; its effect runs on a serial queue and its event is
// delivered on the main thread, where the loop runs. The old identifier's effect is cancelled.
TEST(RequestFeedbackThreads, ALoopWhoseEffectsRunOnAQueueCountsToItsEndOnTheMainThread) {
  ASSERT_TRUE(platform::isMainThread());
  platform::DispatchQueue queue("com.vantoro.test.feedbackloops.effects");
  constexpr int last = 50;
  auto counting = requestFeedback<int, int>(
      [](const int& count) {
        std::unordered_map<int, int> requests;
        if (count < last) requests.emplace(count, count);
        return requests;
      },
      [&queue](const int&, const AnyPublisher<int, Never>&) {
        return FallibleEffectPublisher<int, Never>(
            platform::just(1) | platform::subscribeOn(platform::DispatchQueueScheduler(queue)),
            platform::MainThreadScheduler::shared());
      });
  auto loop = FeedbackLoops::feedbackLoop<int, int>(0, [](int count, const int& step) { return count + step; },
                                                    std::vector{counting});
  std::atomic<bool> allOnMain{true};
  auto states = record(loop | platform::handleEvents().receiveOutput(
                                  [&allOnMain](const int&) { allOnMain = allOnMain && platform::isMainThread(); }));
  EXPECT_TRUE(platform::RunLoop::runMainUntil([&states] { return states.values().size() == last + 1; }));
  std::vector<int> expected;
  for (int count = 0; count <= last; ++count) expected.push_back(count);
  EXPECT_EQ(states.values(), expected);
  EXPECT_TRUE(allOnMain);
  states.cancellable.cancel();
  platform::RunLoop::drainMain();
}

}  // namespace
