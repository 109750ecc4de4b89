/*
 * Tests what observing one key of a suite reports: writes through another object of the same
 * suite, the observer's own registered defaults, cancelling, a handler that calls back into the
 * store, the observed object going away, and writes made by another process. Heard keeps what a
 * change handler was given, and how often a finish handler ran, under its own mutex, so that a
 * test can take a snapshot on its own thread or poll until enough has arrived. The fixture's
 * TemporaryEnvironment lasts for the whole test.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "TemporaryEnvironment.hpp"
#include "UserDefaults/UserDefaults.hpp"

using platform::UserDefaults;
namespace plist = platform::plist;

extern char** environ;

namespace {

// Collects what an observer hears, from whichever thread reports it.
struct Heard {
  // Guards both values and finished, because handlers may be called from a thread other than the
  // test's.
  std::mutex mutex;
  std::vector<std::optional<plist::Value>> values;
  int finished = 0;

  // The handler captures this, so the Heard has to outlive any observation holding it; each test
  // declares its Heard before the observation.
  UserDefaults::ChangeHandler change() {
    return [this](const std::optional<plist::Value>& value) {
      std::lock_guard lock(mutex);
      values.push_back(value);
    };
  }
  UserDefaults::FinishHandler finish() {
    return [this] {
      std::lock_guard lock(mutex);
      ++finished;
    };
  }
  std::vector<std::optional<plist::Value>> snapshot() {
    std::lock_guard lock(mutex);
    return values;
  }
  // Polls with yield for up to 20 s and returns false on timeout, so that an ASSERT fails instead
  // of the test hanging.
  bool waitFor(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (snapshot().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

}  // namespace

class ObservationTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
};

TEST_F(ObservationTest, HearsEveryInProcessChangeAsThisObjectReadsIt) {
  auto observed = UserDefaults::suite("observed");
  auto other = UserDefaults::suite("observed");
  Heard heard;
  auto observation = observed->observe("key", heard.change(), heard.finish());
  other->setInteger("key", 1);
  other->setInteger("key", 1);  // the same value again is still a change
  other->setInteger("unrelated", 5);
  // The stored 1 still hides the registered value, yet the registration is reported with the value
  // as read, which gives the third 1 in the expected list.
  observed->registerDefaults({{"key", "registered"}});
  // Defaults registered on the other object do not change what observed reads, so nothing is
  // heard.
  other->registerDefaults({{"key", "not mine"}});
  other->removeObjectForKey("key");  // now the registered value shows through
  EXPECT_EQ(heard.snapshot(), (std::vector<std::optional<plist::Value>>{plist::Value(1), plist::Value(1),
                                                                         plist::Value(1), plist::Value("registered")}));
  observation.cancel();
  other->setInteger("key", 3);
  EXPECT_EQ(heard.snapshot().size(), 4u);
}

TEST_F(ObservationTest, AnObserverMayCallBackIntoTheStore) {
  auto defaults = UserDefaults::suite("reentrant");
  auto observation = defaults->observe("source", [&](const std::optional<plist::Value>& value) {
    defaults->setObject("copy", value);  // would deadlock if reported under the store's lock
    (void)defaults->synchronize();
  });
  defaults->setInteger("source", 7);
  // The copy is read straight after setInteger returns, so this relies on the handler having
  // already run by then.
  EXPECT_EQ(defaults->integerForKey("copy"), 7);
}

TEST_F(ObservationTest, TheObjectGoingAwayEndsWithAnAbsentValueAndFinished) {
  Heard heard;
  UserDefaults::Observation observation;
  {
    auto defaults = UserDefaults::suite("short-lived");
    defaults->setInteger("key", 1);
    // The suite object goes out of scope at the closing brace while the observation lives on: the
    // expected result is one nullopt and one finish call.
    observation = defaults->observe("key", heard.change(), heard.finish());
  }
  EXPECT_EQ(heard.snapshot(), (std::vector<std::optional<plist::Value>>{std::nullopt}));
  EXPECT_EQ(heard.finished, 1);
}

TEST_F(ObservationTest, ChangesAnotherProcessMakesAreHeard) {
  auto defaults = UserDefaults::suite("cross-process");
  Heard first;
  Heard second;
  auto firstObservation = defaults->observe("remote0", first.change());
  auto secondObservation = defaults->observe("remote1", second.change());
  // Two changes in a row, each synchronized by the other process.
  char program[] = USER_DEFAULTS_WRITER;
  char suite[] = "cross-process";
  char prefix[] = "remote";
  char count[] = "2";
  char mode[] = "sync";
  char* arguments[] = {program, suite, prefix, count, mode, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, arguments, environ), 0);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(first.waitFor(1));
  ASSERT_TRUE(second.waitFor(1));
  // The writer sets remote0 to 0 and remote1 to 1, and each key has its own observer, so each one
  // only has to hear its own key.
  EXPECT_EQ(first.snapshot().front(), plist::Value(0));
  EXPECT_EQ(second.snapshot().back(), plist::Value(1));
  EXPECT_EQ(defaults->integerForKey("remote1"), 1);
}
