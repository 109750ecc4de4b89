/*
 * Tests the shared application's responder chain, weak delegate, one-time launch delivery and
 * process exit. Because Application is a singleton, each fixture test installs a fresh recording
 * delegate and a termination handler that records senders in SetUp. TearDown clears the handler,
 * so no handler keeps a capture of a destroyed fixture.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Application/Application.hpp"
#include "Dispatch/DispatchQueue.hpp"

using platform::Application;
using platform::Object;

namespace {

struct RecordingDelegate final : platform::ApplicationDelegate {
  std::vector<std::string> received;
  int launches = 0;
  bool launchedOnMainThread = false;

  // Stops the main loop from inside the launch callback so that applicationMain returns and the
  // test can go on.
  void applicationDidFinishLaunching(const platform::Notification& notification) override {
    ++launches;
    launchedOnMainThread = platform::isMainThread();
    received.push_back(notification.name);
    Application::shared()->stop();
  }
  // Answers only "terminate" without a colon, so the test can show that selectors match exactly:
  // "terminate:" is taken by the application before the delegate is asked.
  bool tryToPerform(std::string_view selector, Object* /*sender*/) override {
    if (selector != "terminate") return false;
    received.emplace_back("terminate");
    return true;
  }
};

struct Sender final : Object {};

class ApplicationTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::vector<Object*> terminations;

  void SetUp() override {
    Application::shared()->setDelegate(delegate);
    // The handler captures this fixture, which is why TearDown must reset it before the fixture is
    // destroyed.
    Application::shared()->setTerminationHandler([this](Object* sender) { terminations.push_back(sender); });
  }
  void TearDown() override { Application::shared()->setTerminationHandler({}); }
};

}  // namespace

TEST_F(ApplicationTest, NilTargetedActionsGoToTheFirstResponderThatAnswersTheExactSelector) {
  Sender sender;
  auto& application = *Application::shared();
  EXPECT_TRUE(application.sendAction("terminate", nullptr, &sender));  // the delegate's, not terminate:
  EXPECT_EQ(delegate->received, std::vector<std::string>{"terminate"});
  EXPECT_TRUE(terminations.empty());

  EXPECT_TRUE(application.sendAction("terminate:", nullptr, &sender));  // the application's own
  EXPECT_EQ(terminations, std::vector<Object*>{&sender});

  EXPECT_FALSE(application.sendAction("orderFront:", nullptr, &sender));
  // Sender overrides nothing, and the test expects it not to answer; with a target given, the
  // chain is not consulted.
  EXPECT_FALSE(application.sendAction("terminate", &sender, &sender));  // a target that does not answer
}

TEST_F(ApplicationTest, TheDelegateIsHeldWeakly) {
  // The fixture held the only owning pointer, so the application's weak reference expires here.
  delegate.reset();
  EXPECT_FALSE(Application::shared()->sendAction("terminate", nullptr, nullptr));
  EXPECT_EQ(Application::shared()->delegate(), nullptr);
}

TEST_F(ApplicationTest, RunDeliversDidFinishLaunchingOnceOnTheMainThread) {
  EXPECT_EQ(platform::applicationMain(0, nullptr), 0);  // the delegate stops the loop
  EXPECT_EQ(delegate->launches, 1);
  EXPECT_TRUE(delegate->launchedOnMainThread);
  EXPECT_EQ(delegate->received, std::vector<std::string>{"NSApplicationDidFinishLaunchingNotification"});
  // The launch callback will not fire again, so a stop is queued first; otherwise this second run
  // would never return.
  platform::DispatchQueue::main().async([] { Application::shared()->stop(); });
  Application::shared()->run();  // a second run does not launch again
  EXPECT_EQ(delegate->launches, 1);
}

TEST(ApplicationTermination, EndsTheProcessWithStatusZero) {
  // Not a fixture test, and earlier TearDowns cleared the handler, so terminate reaches std::exit
  // in the child process that EXPECT_EXIT forks.
  EXPECT_EXIT(Application::shared()->terminate(nullptr), ::testing::ExitedWithCode(0), "");
}
