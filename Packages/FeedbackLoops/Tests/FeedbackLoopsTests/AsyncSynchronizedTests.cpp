// The serial mutation queue: which mutation runs when, on which thread, and that concurrent
// submitters never lose, repeat or reorder their own mutations.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FeedbackLoops/AsyncSynchronized.hpp"

namespace {

using FeedbackLoops::AsyncSynchronized;

// A mutation that logs its start and end and, in between, performs its nested mutations on the
// same object (re-entrant performs).
struct Step {
  std::string name;
  std::vector<Step> nested;
};

using Log = std::vector<std::string>;

// A one-shot signal between threads; the wait is bounded only so that a broken queue fails the
// test instead of hanging it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

void performStep(AsyncSynchronized<Log>& synchronized, const Step& step) {
  synchronized.perform([&synchronized, step](Log& log) {
    log.push_back("start " + step.name);
    for (const Step& nested : step.nested) {
      performStep(synchronized, nested);
      log.push_back(step.name + " queued " + nested.name);
    }
    log.push_back("end " + step.name);
  });
}

struct OrderingCase {
  const char* description;
  Step outer;
  Log expected;  // the log, then "returned" once the outer perform has returned
};

class SingleThreadOrdering : public testing::TestWithParam<OrderingCase> {};

TEST_P(SingleThreadOrdering, RunsEveryMutationBeforeTheOuterPerformReturns) {
  AsyncSynchronized<Log> synchronized(Log{});
  performStep(synchronized, GetParam().outer);
  Log seen;
  synchronized.perform([&seen](Log& log) {
    seen = log;
    seen.push_back("returned");
  });
  EXPECT_EQ(seen, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    AsyncSynchronized, SingleThreadOrdering,
    testing::Values(
        OrderingCase{"idle perform runs inline", {"A", {}}, {"start A", "end A", "returned"}},
        OrderingCase{"two re-entrant performs run after the current one, in call order",
                     {"A", {{"B", {}}, {"C", {}}}},
                     {"start A", "A queued B", "A queued C", "end A", "start B", "end B", "start C", "end C", "returned"}},
        OrderingCase{"a mutation queued from a queued mutation runs after everything queued before it",
                     {"A", {{"B", {{"D", {}}}}, {"C", {}}}},
                     {"start A", "A queued B", "A queued C", "end A", "start B", "B queued D", "end B", "start C", "end C",
                      "start D", "end D", "returned"}}),
    [](const testing::TestParamInfo<OrderingCase>& param) {
      std::string name;  // "two re-entrant performs" -> "TwoReentrantPerforms"
      bool wordStart = true;
      for (const char* each = param.param.description; *each; ++each) {
        const auto character = static_cast<unsigned char>(*each);
        if (std::isalnum(character)) name += static_cast<char>(wordStart ? std::toupper(character) : character);
        if (character == ' ') wordStart = true;
        else if (std::isalnum(character)) wordStart = false;
      }
      return name;
    });

// Enough waiting mutations to grow the queue, and enough queued while it drains to wrap around.
TEST(AsyncSynchronized, AQueueThatGrowsAndWrapsAroundKeepsSubmissionOrder) {
  AsyncSynchronized<std::vector<int>> synchronized(std::vector<int>{});
  synchronized.perform([&synchronized](std::vector<int>& order) {
    order.push_back(0);
    for (int first = 1; first <= 50; ++first) {
      synchronized.perform([&synchronized, first](std::vector<int>& seen) {
        seen.push_back(first);
        synchronized.perform([first](std::vector<int>& later) { later.push_back(100 + first); });
      });
    }
  });
  std::vector<int> seen;
  synchronized.perform([&seen](std::vector<int>& order) { seen = order; });
  std::vector<int> expected{0};
  for (int first = 1; first <= 50; ++first) expected.push_back(first);
  for (int first = 1; first <= 50; ++first) expected.push_back(100 + first);
  EXPECT_EQ(seen, expected);
}

TEST(AsyncSynchronized, AnotherThreadsPerformReturnsAtOnceAndItsMutationRunsOnTheDrainingThread) {
  struct State {
    std::vector<std::string> order;
    std::thread::id secondRanOn;
  };
  AsyncSynchronized<State> synchronized(State{});
  Gate firstIsRunning;
  Gate secondHasReturned;
  std::atomic<bool> secondReturnedWhileFirstRan{false};
  std::thread::id drainingThread;

  std::thread draining([&] {
    drainingThread = std::this_thread::get_id();
    synchronized.perform([&](State& state) {
      firstIsRunning.open();
      EXPECT_TRUE(secondHasReturned.wait()) << "the other thread's perform waited for this mutation";
      state.order.push_back("first");
    });
  });
  ASSERT_TRUE(firstIsRunning.wait());
  synchronized.perform([&](State& state) {
    state.order.push_back("second");
    state.secondRanOn = std::this_thread::get_id();
  });
  secondReturnedWhileFirstRan = true;
  secondHasReturned.open();
  draining.join();  // its perform returns only after running the second mutation

  ASSERT_TRUE(secondReturnedWhileFirstRan);
  State seen;
  const auto callingThread = std::this_thread::get_id();
  std::thread::id ranOn;
  synchronized.perform([&](State& state) {
    seen = state;
    ranOn = std::this_thread::get_id();
  });
  EXPECT_EQ(seen.order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(seen.secondRanOn, drainingThread);
  EXPECT_EQ(ranOn, callingThread) << "an idle object runs the next perform on its caller's thread";
}

TEST(AsyncSynchronized, EightThreadsOfIncrementsEndAtTheirSumEachThreadInItsOwnOrder) {
  constexpr int threads = 8;
  constexpr int increments = 100'000;
  struct State {
    long count = 0;
    std::vector<int> lastSequence = std::vector<int>(threads, -1);
    int outOfOrder = 0;
    bool running = false;
    int overlapping = 0;
  };
  AsyncSynchronized<State> synchronized(State{});
  std::latch start(threads);
  std::vector<std::thread> workers;
  for (int thread = 0; thread < threads; ++thread) {
    workers.emplace_back([&, thread] {
      start.arrive_and_wait();
      for (int sequence = 0; sequence < increments; ++sequence) {
        synchronized.perform([thread, sequence](State& state) {
          if (state.running) ++state.overlapping;
          state.running = true;
          if (state.lastSequence[thread] != sequence - 1) ++state.outOfOrder;
          state.lastSequence[thread] = sequence;
          ++state.count;
          state.running = false;
        });
      }
    });
  }
  for (auto& worker : workers) worker.join();

  State seen;
  synchronized.perform([&seen](State& state) { seen = state; });
  EXPECT_EQ(seen.count, long{threads} * increments);
  EXPECT_EQ(seen.outOfOrder, 0);
  EXPECT_EQ(seen.overlapping, 0);
  EXPECT_EQ(seen.lastSequence, std::vector<int>(threads, increments - 1));
}

}  // namespace

namespace {

// A queued mutation the caller passed by name is copied: the caller's object keeps its state.
TEST(AsyncSynchronizedQueue, AQueuedMutationPassedByNameIsLeftToTheCaller) {
  AsyncSynchronized<std::vector<std::string>> synchronized({});
  std::string text(64, 'x');  // beyond any small-string room, so a move would empty it
  auto append = [text](std::vector<std::string>& log) { log.push_back(text); };
  std::vector<std::string> seen;
  synchronized.perform([&](std::vector<std::string>&) {
    synchronized.perform(append);  // queued behind the running mutation
    synchronized.perform(append);
  });
  synchronized.perform([&seen](std::vector<std::string>& log) { seen = log; });
  EXPECT_EQ(seen, (std::vector<std::string>{text, text}));
}

}  // namespace

namespace {

// A mutation whose copy throws once armed: queuing it fails after the caller's count would have
// been taken.
struct CopyThrowsWhenArmed {
  std::shared_ptr<bool> armed;
  explicit CopyThrowsWhenArmed(std::shared_ptr<bool> isArmed) : armed(std::move(isArmed)) {}
  CopyThrowsWhenArmed(const CopyThrowsWhenArmed& other) : armed(other.armed) {
    if (*armed) throw std::runtime_error("copy failed");
  }
  CopyThrowsWhenArmed& operator=(const CopyThrowsWhenArmed&) = default;
  void operator()(std::vector<std::string>& log) const { log.push_back("copied mutation"); }
};

// A mutation that cannot be stored (its copy throws) gives its caller the exception and leaves
// nothing behind: the mutations queued around it run, and the object serves later performs.
TEST(AsyncSynchronizedQueue, AMutationThatCannotBeStoredThrowsToItsCallerAndTheQueueGoesOn) {
  AsyncSynchronized<std::vector<std::string>> synchronized({});
  auto armed = std::make_shared<bool>(false);
  const CopyThrowsWhenArmed failing(armed);
  *armed = true;
  bool threw = false;
  synchronized.perform([&](std::vector<std::string>& log) {
    log.push_back("running");
    synchronized.perform([](std::vector<std::string>& inner) { inner.push_back("queued before"); });
    try {
      synchronized.perform(failing);  // queued behind the running mutation: copied, and the copy throws
    } catch (const std::runtime_error&) {
      threw = true;
    }
    synchronized.perform([](std::vector<std::string>& inner) { inner.push_back("queued after"); });
  });
  std::vector<std::string> seen;
  synchronized.perform([&seen](std::vector<std::string>& log) { seen = log; });
  EXPECT_TRUE(threw);
  EXPECT_EQ(seen, (std::vector<std::string>{"running", "queued before", "queued after"}));
}

// A mutation that throws would strand the mutations queued behind it: the process ends with a
// message instead.
TEST(AsyncSynchronizedDeathTest, AMutationThatThrowsEndsTheProcessWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        AsyncSynchronized<int> synchronized(0);
        synchronized.perform([](int&) { throw std::runtime_error("broken mutation"); });
      },
      "AsyncSynchronized: work threw \\(broken mutation\\)");
}

}  // namespace
