// The settings streams while other threads write: elements keep their order on the main
// thread, and writes of the shortcut settings never deadlock with the shortcut stream.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Dispatch/DispatchQueue.hpp"
#include "Streams/Sink.hpp"
#include "Streams/Tests/Watchdog.hpp"
#include "TarvoSettings/Settings.hpp"
#include "TarvoSettings/UserDefaultsProperties.hpp"
#include "TemporaryEnvironment.hpp"
#include "Util/PerformLocked.hpp"

using namespace TarvoSettings;
using namespace std::chrono_literals;
using streams_testing::Watchdog;

namespace {

// A thread that runs one body; finished(limit) waits for it with a bound that only keeps a
// broken test from hanging.
class Worker {
 public:
  explicit Worker(std::function<void()> body)
      : thread_([this, body = std::move(body)] {
          body();
          done_.raise();
        }) {}
  ~Worker() { thread_.join(); }
  bool finished(std::chrono::milliseconds limit = 2s) { return done_.wait(limit); }

 private:
  streams_testing::Signal done_;
  std::thread thread_;
};

// The elements a subscriber on the main thread received.
template <typename Element>
struct Received {
  std::vector<Element> elements;
  platform::AnyCancellable cancellable;
  explicit Received(const SettingStream<Element>& stream)
      : cancellable(stream | platform::sink([this](const Element& element) { elements.push_back(element); })) {}
};

std::shared_ptr<KeyboardShortcut> shortcut(std::uint16_t keyCode) {
  return std::make_shared<KeyboardShortcut>(keyCode, platform::CGEventFlags{0});
}

// Pumps the main run loop until the stream's latest element is what the store reads.
bool settlesOnTheStoredValue(const Received<ShortcutSettings>& received, const Settings& settings) {
  return platform::RunLoop::runMainUntil(
      [&] { return !received.elements.empty() && received.elements.back() == settings.shortcutSettings(); }, 10s);
}

}  // namespace

class SettingsStreamsThreadTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::suite("streams-threads");
  std::shared_ptr<Settings> settings = std::make_shared<Settings>(defaults);
};

// A worker writes pasteSource true, then the main thread writes false: the main thread's
// element must not overtake the worker's, and the latest element replayed is false.
TEST_F(SettingsStreamsThreadTest, ElementsFromAWorkerAndTheMainThreadArriveInTheOrderOfTheWrites) {
  const auto stream = settings->pasteSourceChanges();
  Received<bool> received(stream);
  ASSERT_EQ(received.elements, std::vector<bool>{false});
  std::thread([&] { settings->setPasteSource(true); }).join();
  settings->setPasteSource(false);
  EXPECT_TRUE(platform::RunLoop::runMainUntil([&] { return received.elements.size() == 3; }));
  platform::RunLoop::drainMain();
  EXPECT_EQ(received.elements, (std::vector<bool>{false, true, false}));

  Received<bool> late(stream);
  EXPECT_TRUE(platform::RunLoop::runMainUntil([&] { return !late.elements.empty(); }));
  EXPECT_EQ(late.elements.front(), false);
}

// The store writes the shortcut settings under its lock while another thread writes one of
// the shortcut keys through the user defaults, which notifies the same stream on that thread.
struct WriteOrder {
  std::string name;
  bool storeFirst;  // the store writes once before the other thread writes
  friend void PrintTo(const WriteOrder& order, std::ostream* stream) { *stream << order.name; }
};

class ShortcutKeyWrittenDuringAStoreWrite : public SettingsStreamsThreadTest,
                                            public ::testing::WithParamInterface<WriteOrder> {};

TEST_P(ShortcutKeyWrittenDuringAStoreWrite, DoesNotDeadlockAndTheStreamSettlesOnTheStoredValue) {
  Watchdog watchdog(GetParam().name);
  Received<ShortcutSettings> received(settings->shortcutSettingsChanges());
  Util::performLocked(settings->lock(), [&] {  // what a store write holds, for the whole scenario
    if (GetParam().storeFirst) settings->setShortcutSettings(ShortcutSettings::singleStroke(shortcut(1)));
    Worker other([&] { UserDefaults::setShortcutDisabled(*defaults, true); });
    if (!GetParam().storeFirst) settings->setShortcutSettings(ShortcutSettings::singleStroke(shortcut(2)));
    (void)other.finished();  // a stream that reads under the store's lock on that thread blocks it
    settings->setShortcutSettings(ShortcutSettings::doubleStroke(shortcut(3)));
  });
  EXPECT_TRUE(settlesOnTheStoredValue(received, *settings));
  EXPECT_EQ(received.elements.back(), ShortcutSettings::doubleStroke(shortcut(3)));
}

INSTANTIATE_TEST_SUITE_P(BothOrders, ShortcutKeyWrittenDuringAStoreWrite,
                         ::testing::Values(WriteOrder{"StoreFirst", true}, WriteOrder{"OtherThreadFirst", false}),
                         [](const ::testing::TestParamInfo<WriteOrder>& parameter) { return parameter.param.name; });

// Two stores on one suite, each with a shortcut stream: each store's write holds its own lock
// while its key writes notify the other store's stream.
TEST_F(SettingsStreamsThreadTest, TwoStoresOnOneSuiteWritingAtOnceDoNotDeadlock) {
  Watchdog watchdog("two stores on one suite");
  auto other = std::make_shared<Settings>(platform::UserDefaults::suite("streams-threads"));
  Received<ShortcutSettings> mine(settings->shortcutSettingsChanges());
  Received<ShortcutSettings> theirs(other->shortcutSettingsChanges());
  ASSERT_TRUE(settlesOnTheStoredValue(mine, *settings));
  ASSERT_TRUE(settlesOnTheStoredValue(theirs, *other));

  Util::performLocked(settings->lock(), [&] {
    streams_testing::Signal otherHoldsItsLock;
    Worker writer([&] {
      Util::performLocked(other->lock(), [&] {
        otherHoldsItsLock.raise();
        other->setShortcutSettings(ShortcutSettings::none(shortcut(4)));
      });
    });
    (void)otherHoldsItsLock.wait(2s);
    settings->setShortcutSettings(ShortcutSettings::singleStroke(shortcut(5)));
    (void)writer.finished();
  });
  settings->setShortcutSettings(ShortcutSettings::singleStroke(shortcut(6)));
  EXPECT_TRUE(settlesOnTheStoredValue(mine, *settings));
  EXPECT_TRUE(settlesOnTheStoredValue(theirs, *other));
  EXPECT_EQ(mine.elements.back(), ShortcutSettings::singleStroke(shortcut(6)));
  EXPECT_EQ(theirs.elements.back(), ShortcutSettings::singleStroke(shortcut(6)));
}
