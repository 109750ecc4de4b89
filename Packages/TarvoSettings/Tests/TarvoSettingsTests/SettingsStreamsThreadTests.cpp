// The settings streams while other threads write: elements keep their order on the main
// thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Dispatch/DispatchQueue.hpp"
#include "Streams/Sink.hpp"
#include "TarvoSettings/Settings.hpp"
#include "TemporaryEnvironment.hpp"

using namespace TarvoSettings;

namespace {

// The elements a subscriber on the main thread received.
template <typename Element>
struct Received {
  std::vector<Element> elements;
  platform::AnyCancellable cancellable;
  explicit Received(const SettingStream<Element>& stream)
      : cancellable(stream | platform::sink([this](const Element& element) { elements.push_back(element); })) {}
};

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
