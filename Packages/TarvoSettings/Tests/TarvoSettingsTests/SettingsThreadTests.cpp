/*
 * Runs Settings on several threads at once to check three things: each read sees a whole write,
 * reads wait while another thread holds the store's lock, and mixed writes, in-place
 * modifications, resets and reads leave the store consistent. Each test builds its threads, and
 * each thread first passes through a StartingGate. The main thread opens the gate once every
 * thread has arrived, so their work overlaps, then joins them and checks counters kept in atomics.
 * The fixture gives each test its own TemporaryEnvironment and a Settings over the "threads-test"
 * suite; the last test races first calls to Settings::shared() instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "TarvoSettings/Settings.hpp"
#include "TemporaryEnvironment.hpp"
#include "Util/PerformLocked.hpp"

using namespace TarvoSettings;

namespace {

// Builds a shortcut with the given key code and no modifier flags, so the shortcuts of one test
// differ only by key code.
std::shared_ptr<KeyboardShortcut> unmodifiedShortcut(std::uint16_t keyCode) {
  return std::make_shared<KeyboardShortcut>(keyCode, platform::CGEventFlags{0});
}

// Starts every thread at once, so that their work overlaps.
class StartingGate {
 public:
  // Counts this thread in and wakes openWhenArrived so it rechecks the count, then blocks until
  // open_ turns true. A thread arriving after the gate opened passes straight through, because
  // wait(false) returns at once when the value is already true.
  void wait() {
    arrived_.fetch_add(1);
    arrived_.notify_all();
    open_.wait(false);
  }
  void openWhenArrived(int count) {
    // atomic wait(now) returns only once the value differs from now, so the loop reloads and
    // sleeps again until count threads are in; with 6 threads it stops when arrived_ reads 6.
    for (int now = arrived_.load(); now < count; now = arrived_.load()) arrived_.wait(now);
    // The store comes before the notify so that every woken waiter sees true and does not sleep
    // again.
    open_.store(true);
    open_.notify_all();
  }

 private:
  std::atomic<int> arrived_{0};
  std::atomic<bool> open_{false};
};

}  // namespace

class SettingsThreadTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  Settings settings{platform::UserDefaults::suite("threads-test")};
};

TEST_F(SettingsThreadTest, ReadersNeverSeeHalfOfAShortcutSettingsWrite) {
  // Each writer stores its own consistent state; a torn read would mix one writer's flags with
  // another's shortcut.
  const std::vector<ShortcutSettings> written{ShortcutSettings::singleStroke(unmodifiedShortcut(1)),
                                              ShortcutSettings::doubleStroke(unmodifiedShortcut(2)),
                                              ShortcutSettings::none(unmodifiedShortcut(3))};
  constexpr int writesPerWriter = 25;
  constexpr int readerCount = 3;
  // Each writer decrements this after its last write, and readers loop until it reaches zero, so
  // reading spans the whole write phase.
  std::atomic<int> writersRunning{static_cast<int>(written.size())};
  std::atomic<int> tornReads{0};
  std::atomic<int> reads{0};
  StartingGate gate;

  std::vector<std::thread> threads;
  for (const auto& value : written) {
    // value is captured by copy so each writer keeps its own state, while the gate and counters
    // are shared by reference.
    threads.emplace_back([&, value] {
      gate.wait();
      for (int index = 0; index < writesPerWriter; ++index) settings.setShortcutSettings(value);
      writersRunning.fetch_sub(1);
    });
  }
  for (int reader = 0; reader < readerCount; ++reader) {
    threads.emplace_back([&] {
      gate.wait();
      do {
        // Reads through the SettingsProtocol interface rather than Settings directly.
        const auto read = static_cast<SettingsProtocol&>(settings).shortcutSettings();
        // doubleStroke(nullptr) is also accepted, as the value a reader may see before the first
        // write lands; any other value outside the written three counts as torn.
        const bool consistent = read == ShortcutSettings::doubleStroke(nullptr) ||
                                std::find(written.begin(), written.end(), read) != written.end();
        if (!consistent) tornReads.fetch_add(1);
        reads.fetch_add(1);
      } while (writersRunning.load() > 0);
    });
  }
  // Opens only after all 6 threads (3 writers, 3 readers) are waiting, so none starts early.
  gate.openWhenArrived(static_cast<int>(threads.size()));
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(tornReads.load(), 0) << "of " << reads.load() << " reads";
  // Whichever writer finished last, the final state must be exactly one of the three written
  // values.
  EXPECT_NE(std::find(written.begin(), written.end(), settings.shortcutSettings()), written.end());
}

TEST_F(SettingsThreadTest, ReadersNeverSeeWhatHappensInsideAnotherThreadsHoldOfTheLock) {
  // Inside each hold the setting is true for a moment; outside every hold it is false. A read
  // that skipped a held lock would see true.
  constexpr int holds = 300;
  constexpr int readerCount = 2;
  // Cleared only after the 300th hold ends, so readers keep polling through every hold.
  std::atomic<bool> writing{true};
  std::atomic<int> seenInside{0};
  std::atomic<int> reads{0};
  StartingGate gate;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    gate.wait();
    for (int hold = 0; hold < holds; ++hold) {
      // performLocked runs the lambda while holding settings.lock(); the write of true, the 20
      // yields and the reset to false all happen inside one hold.
      Util::performLocked(settings.lock(), [&] {
        settings.setPasteSource(true);
        for (int step = 0; step < 20; ++step) {
          EXPECT_TRUE(settings.pasteSource());  // the holder reads its own write
          std::this_thread::yield();            // and lets the readers run while it holds the lock
        }
        settings.setPasteSource(false);
      });
    }
    writing.store(false);
  });
  for (int reader = 0; reader < readerCount; ++reader) {
    threads.emplace_back([&] {
      gate.wait();
      do {
        // Reading true here means this read did not wait for the holder to release the lock.
        if (settings.pasteSource()) seenInside.fetch_add(1);
        reads.fetch_add(1);
      } while (writing.load());
    });
  }
  gate.openWhenArrived(static_cast<int>(threads.size()));
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seenInside.load(), 0) << "of " << reads.load() << " reads";
}

TEST_F(SettingsThreadTest, WritesModificationsResetsAndReadsFromManyThreadsKeepTheStoreUsable) {
  constexpr int rounds = 40;
  StartingGate gate;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    gate.wait();
    for (int round = 0; round < rounds; ++round) {
      // Rounds alternate, and round 39 is odd, so launchHelper is the last value written; the
      // check after the join relies on this.
      settings.setAutostartMode(round % 2 == 0 ? AutostartMode::disabled : AutostartMode::launchHelper);
    }
  });
  threads.emplace_back([&] {
    gate.wait();
    for (int round = 0; round < rounds; ++round) {
      // Appends one item per round, 40 in all, while another thread writes, resets and reads other
      // keys.
      settings.modifyBlacklistItems([&](std::vector<std::string>& items) {
        items.push_back("item");
        (void)settings.logLevel();  // calling back into the store while the value is out
      });
    }
  });
  threads.emplace_back([&] {
    gate.wait();
    for (int round = 0; round < rounds; ++round) {
      settings.setLogLevel(LogLevel::info);
      // Each round ends with a reset, so logLevel is absent once this thread finishes; readers
      // meanwhile may see info or nothing.
      settings.resetDebugSettings();
    }
  });
  threads.emplace_back([&] {
    gate.wait();
    for (int round = 0; round < rounds; ++round) {
      // A read from inside the store's lock on this thread: the lock is recursive.
      const auto mode = Util::performLocked(settings.lock(), [&] { return settings.autostartMode(); });
      // Only the two values the first thread writes, or disabled as the state before any write,
      // are acceptable.
      EXPECT_TRUE(mode == AutostartMode::disabled || mode == AutostartMode::launchHelper);
      const auto level = settings.logLevel();
      EXPECT_TRUE(!level || *level == LogLevel::info);
    }
  });
  gate.openWhenArrived(static_cast<int>(threads.size()));
  for (auto& thread : threads) thread.join();

  // One thread modifies the list and nothing else writes it, so every append stayed.
  EXPECT_EQ(settings.blacklistItems().size(), static_cast<std::size_t>(rounds));
  // Set by round 39, the last round of the only thread writing this key.
  EXPECT_EQ(settings.autostartMode(), AutostartMode::launchHelper);
  // resetDebugSettings ran last on the only thread that sets logLevel.
  EXPECT_EQ(settings.logLevel(), std::nullopt);
}

// Six threads make their first call to shared() at the same moment. Collapsing the results into a
// set checks that every thread got the same pointer.
TEST(SharedSettingsThreads, ConcurrentFirstUsesGetTheOneStore) {
  TemporaryEnvironment environment;
  constexpr int threadCount = 6;
  std::vector<std::shared_ptr<Settings>> seen(threadCount);
  StartingGate gate;
  std::vector<std::thread> threads;
  for (int index = 0; index < threadCount; ++index) {
    threads.emplace_back([&, index] {
      gate.wait();
      seen[index] = Settings::shared();
    });
  }
  gate.openWhenArrived(threadCount);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<std::shared_ptr<Settings>>(seen.begin(), seen.end()).size(), 1U);
}
