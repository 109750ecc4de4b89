/*
 * Tests for observeWeakly, the stream of one key's value in a UserDefaults suite. It emits the
 * current value on subscription and then each change of that key. The tests check conversion to a
 * requested kind, and that the stream ends with an absent value once the defaults object is
 * destroyed. They also check delivery on the writing thread and that successive writes from a
 * separate process are heard. Each test gets a fresh TemporaryEnvironment and a suite named
 * "observed"; Recorder subscribes with a sink and keeps the values and a completion count.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "ReactiveUserDefaults/KeyObservation.hpp"
#include "Streams/Sink.hpp"
#include "TemporaryEnvironment.hpp"

using namespace platform;

// Handed to posix_spawn so the writer process gets this process's environment variables unchanged.
extern char** environ;

namespace {

// Both sink closures capture `this`, so a Recorder must stay where it was built for as long as its
// subscription lives.
template <typename Value>
struct Recorder {
  std::vector<Value> values;
  // Number of completions seen; a stream that ended exactly once leaves it at 1.
  int finished = 0;
  // Holds the subscription; cancelling it stops further values, as the first test checks after its
  // third value.
  AnyCancellable cancellable;

  template <typename P>
  explicit Recorder(P publisher)
      : cancellable(std::move(publisher) | sink([this](const Completion<Never>&) { ++finished; },
                                                [this](const Value& value) { values.push_back(value); })) {}
};

}  // namespace

class KeyObservationTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  // The suite name is also passed to the writer process in the last test, so both sides touch the
  // same suite.
  std::shared_ptr<UserDefaults> defaults = UserDefaults::suite("observed");
};

TEST_F(KeyObservationTest, CurrentValueFirstThenEveryChange) {
  defaults->setInteger("count", 1);
  // Subscribing emits the stored value 1 at once, before any change.
  Recorder<std::optional<plist::Value>> recorder(observeWeakly(defaults, "count"));
  defaults->setInteger("count", 2);
  // A write to a different key must not add a value.
  defaults->setInteger("other", 3);
  // Removing the key is reported as an absent value.
  defaults->removeObjectForKey("count");
  EXPECT_EQ(recorder.values, (std::vector<std::optional<plist::Value>>{plist::Value(1), plist::Value(2), std::nullopt}));
  recorder.cancellable.cancel();
  // Written after cancel, so the count must stay at three.
  defaults->setInteger("count", 4);
  EXPECT_EQ(recorder.values.size(), 3u);
}

TEST_F(KeyObservationTest, ConvertsToTheObservedKind) {
  struct Case {
    const char* name;
    std::optional<plist::Value> stored;
    std::optional<bool> boolean;
    std::optional<std::int32_t> integer;
    std::optional<std::string> string;
    std::optional<std::vector<std::string>> list;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"five", plist::Value(5), true, 5, std::nullopt, std::nullopt},
      {"zero", plist::Value(0), false, 0, std::nullopt, std::nullopt},
      {"true", plist::Value(true), true, 1, std::nullopt, std::nullopt},
      {"real", plist::Value(0.25), true, 0, std::nullopt, std::nullopt},
      {"wide", plist::Value(std::int64_t{1} << 32 | 7), true, 7, std::nullopt, std::nullopt},
      {"YES", plist::Value("YES"), std::nullopt, std::nullopt, "YES", std::nullopt},
      {"list", plist::Value(plist::Array{"a", "b"}), std::nullopt, std::nullopt, std::nullopt,
       std::vector<std::string>{"a", "b"}},
      {"mixed list", plist::Value(plist::Array{"a", 1}), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(observed::convert(testCase.stored, observed::Boolean{}), testCase.boolean) << testCase.name;
    EXPECT_EQ(observed::convert(testCase.stored, observed::Integer{}), testCase.integer) << testCase.name;
    EXPECT_EQ(observed::convert(testCase.stored, observed::String{}), testCase.string) << testCase.name;
    EXPECT_EQ(observed::convert(testCase.stored, observed::StringList{}), testCase.list) << testCase.name;
  }
  Recorder<std::optional<bool>> recorder(observeWeakly(defaults, "flag", observed::Boolean{}));
  defaults->setObject("flag", plist::Value("YES"));
  defaults->setBool("flag", true);
  // Initial absence, then the unconvertible "YES" as absent, then true.
  EXPECT_EQ(recorder.values, (std::vector<std::optional<bool>>{std::nullopt, std::nullopt, true}));
}

TEST_F(KeyObservationTest, DoesNotKeepTheObjectAliveAndEndsWithAbsentWhenItGoes) {
  defaults->setInteger("count", 1);
  Recorder<std::optional<plist::Value>> recorder(observeWeakly(defaults, "count"));
  std::weak_ptr<UserDefaults> weak = defaults;
  // Dropping the last owner destroys the defaults: the stream must not have kept it alive.
  defaults.reset();
  EXPECT_TRUE(weak.expired());
  // The destruction itself emits one absent value before completing.
  EXPECT_EQ(recorder.values, (std::vector<std::optional<plist::Value>>{plist::Value(1), std::nullopt}));
  EXPECT_EQ(recorder.finished, 1);
  // Observing a null pointer emits one absent value and completes immediately.
  Recorder<std::optional<plist::Value>> late(observeWeakly(weak.lock(), "count"));
  EXPECT_EQ(late.values, (std::vector<std::optional<plist::Value>>{std::nullopt}));
  EXPECT_EQ(late.finished, 1);
}

TEST_F(KeyObservationTest, ChangesFromOtherThreadsArriveOnTheWritingThread) {
  std::vector<std::thread::id> threads;
  auto cancellable = observeWeakly(defaults, "count") |
                     sink([&](const std::optional<plist::Value>&) { threads.push_back(std::this_thread::get_id()); });
  std::thread::id writer;
  // Joined before the checks, so the vector is never read while the writer thread might still
  // append.
  std::thread([&] {
    writer = std::this_thread::get_id();
    defaults->setInteger("count", 9);
  }).join();
  // One value from subscribing on this thread, one from the write on the other thread.
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[1], writer);
}

TEST_F(KeyObservationTest, TwoChangesInARowByAnotherProcessBothReachTheStream) {
  // The sink may run on a thread other than the test's, so the recorded values are guarded.
  std::mutex mutex;
  std::vector<std::optional<plist::Value>> values;
  auto cancellable = observeWeakly(defaults, "remote0") | sink([&](const std::optional<plist::Value>& value) {
                       std::lock_guard lock(mutex);
                       values.push_back(value);
                     });
  // Polls for up to 20 seconds until the latest recorded value equals `expected`, yielding between
  // checks.
  auto heard = [&](int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (!values.empty() && values.back() == plist::Value(expected)) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  };
  // Another process sets remote0 to 10, then to 20: the suite file is replaced twice, and the
  // second replacement must be noticed as well as the first.
  for (const int value : {10, 20}) {
    std::string offset = std::to_string(value);
    // posix_spawn takes non-const argument strings, hence writable arrays rather than literals.
    char program[] = USER_DEFAULTS_WRITER;
    char suite[] = "observed";
    char prefix[] = "remote";
    char count[] = "1";
    char mode[] = "sync";
    char* arguments[] = {program, suite, prefix, count, mode, offset.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, arguments, environ), 0);
    int status = 0;
    // Waits for the writer to exit, so its write is complete before polling starts.
    waitpid(child, &status, 0);
    EXPECT_TRUE(heard(value)) << value;
  }
  std::lock_guard lock(mutex);
  // Exactly three values: the initial absence and one per remote write, with no duplicates.
  EXPECT_EQ(values, (std::vector<std::optional<plist::Value>>{std::nullopt, plist::Value(10), plist::Value(20)}));
}
