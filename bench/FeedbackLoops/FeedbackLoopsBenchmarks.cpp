// The feedback-loop library's hot paths, each beside the plainest code doing the same job:
//   - AsyncSynchronized::perform of one increment, beside a mutex-guarded increment of the same
//     state, on one thread, and from eight threads at once (there per round of one increment on
//     each of the eight threads);
//   - one event through a loop on the immediate scheduler (event in, reduced state out at the
//     subscriber), beside subject -> scan -> sink with the same reduce;
//   - a request feedback whose 100 requested identifiers move on by one per state, over 10,000
//     states: the cost per state of the first and of the last thousand (flat is the aim).
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Harness/Harness.hpp"
#include "FeedbackLoops/FeedbackLoops.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/Scan.hpp"
#include "Streams/Sink.hpp"

namespace {

using platform::AnyPublisher;
using platform::Never;
using platform::PassthroughSubject;

// Seven workers and the caller run one batch together: each does `n` operations.
class Crew {
 public:
  static constexpr std::size_t size = 8;
  explicit Crew(std::function<void(std::size_t)> work)
      : work_(std::move(work)), start_(size), end_(size) {
    for (std::size_t index = 1; index < size; ++index) {
      workers_.emplace_back([this] {
        for (;;) {
          start_.arrive_and_wait();
          if (stopping_) return;
          work_(share_);
          end_.arrive_and_wait();
        }
      });
    }
  }
  ~Crew() {
    stopping_ = true;
    start_.arrive_and_wait();
    for (auto& worker : workers_) worker.join();
  }
  void run(std::size_t operations) {
    share_ = operations;
    start_.arrive_and_wait();
    work_(share_);
    end_.arrive_and_wait();
  }

 private:
  std::function<void(std::size_t)> work_;
  std::barrier<> start_;
  std::barrier<> end_;
  std::size_t share_ = 0;  // written before the start barrier, read after it
  bool stopping_ = false;  // likewise
  std::vector<std::thread> workers_;
};

void serialMutationQueue() {
  std::mutex mutex;
  long guarded = 0;
  FeedbackLoops::AsyncSynchronized<long> synchronized(0);
  auto lockedIncrements = [&](std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) {
      std::lock_guard lock(mutex);
      ++guarded;
    }
  };
  auto performedIncrements = [&](std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) synchronized.perform([](long& state) { ++state; });
  };

  // Made before the caller is pinned, so that the workers are free to run on other CPUs.
  Crew lockingCrew(lockedIncrements);
  Crew performingCrew(performedIncrements);

  bench::pinToCpu(0);
  bench::Comparison("one increment, uncontended")
      .add("std::mutex lock, increment, unlock", lockedIncrements)
      .add("AsyncSynchronized::perform", performedIncrements)
      .run();

  bench::Comparison("one increment on each of 8 threads at once")
      .add("std::mutex lock, increment, unlock", [&](std::size_t count) { lockingCrew.run(count); })
      .add("AsyncSynchronized::perform", [&](std::size_t count) { performingCrew.run(count); })
      .run();
  bench::doNotOptimize(guarded);
}

int reduce(int state, const int& event) { return state * 31 + event; }

void oneEventThroughALoop() {
  PassthroughSubject<int, Never> chainEvents;
  int chainState = 0;
  auto chain = chainEvents | platform::scan(0, reduce) | platform::sink([&chainState](const int& state) { chainState = state; });

  PassthroughSubject<int, Never> loopEvents;
  int loopState = 0;
  FeedbackLoops::Feedback<int, int, Never> fromEvents = [loopEvents](const AnyPublisher<int, Never>&) {
    return AnyPublisher<int, Never>(loopEvents);
  };
  auto loop = FeedbackLoops::feedbackLoop(platform::ImmediateScheduler(), 0, reduce, std::vector{fromEvents}) |
              platform::sink([&loopState](const int& state) { loopState = state; });

  bench::Comparison("one event in, its reduced state out")
      .add("subject -> scan -> sink", [&](std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) chainEvents.send(static_cast<int>(index));
      })
      .add("feedbackLoop on the immediate scheduler", [&](std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) loopEvents.send(static_cast<int>(index));
      })
      .run();
  bench::doNotOptimize(chainState);
  bench::doNotOptimize(loopState);
}

void requestFeedbackOverALongRun() {
  using Clock = std::chrono::steady_clock;
  using Requests = std::unordered_map<int, int>;
  constexpr int states = 10'000;
  constexpr int live = 100;
  constexpr int block = 1'000;
  const long rounds = bench::environmentNumber("BENCH_ROUNDS", 15);
  std::vector<double> firstBlock;
  std::vector<double> lastBlock;
  for (long round = 0; round < rounds; ++round) {
    PassthroughSubject<int, Never> stateSubject;
    auto feedback = FeedbackLoops::requestFeedback<int, int, Never>(
        platform::ImmediateScheduler(),
        [](const int& first) {
          Requests requests;
          for (int identifier = first; identifier < first + live; ++identifier) requests.emplace(identifier, identifier);
          return requests;
        },
        [](const int&, const AnyPublisher<int, Never>&) {
          return FeedbackLoops::FallibleEffectPublisher<int, Never>(PassthroughSubject<int, Never>(),
                                                                   platform::ImmediateScheduler());
        });
    auto events = feedback(AnyPublisher<int, Never>(stateSubject)) | platform::sink([](const int&) {});
    auto blockStart = Clock::now();
    for (int state = 0; state < states; ++state) {
      stateSubject.send(state);
      if ((state + 1) % block != 0) continue;
      const auto now = Clock::now();
      const double perState = std::chrono::duration<double, std::nano>(now - blockStart).count() / block;
      if (state + 1 == block) firstBlock.push_back(perState);
      if (state + 1 == states) lastBlock.push_back(perState);
      blockStart = now;
    }
  }
  const double first = bench::median(firstBlock);
  const double last = bench::median(lastBlock);
  std::printf("== request feedback, %d live identifiers moving by one per state (%ld rounds)\n", live, rounds);
  std::printf("  %-48s %10.2f ns/state\n", "states 1 to 1,000", first);
  std::printf("  %-48s %10.2f ns/state\n", "states 9,001 to 10,000", last);
  char figure[64];
  std::snprintf(figure, sizeof figure, "%.2f ns/state", last);
  bench::printRatio("request feedback per state over 10,000 states", "last thousand", figure, "first thousand", last / first);
}

}  // namespace

int main() {
  bench::startSecondThread();
  serialMutationQueue();
  oneEventThroughALoop();
  requestFeedbackOverALongRun();
  return 0;
}
