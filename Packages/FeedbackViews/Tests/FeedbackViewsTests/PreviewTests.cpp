// Previews: a loop-less state holder that reduces on the caller's thread, and the view that a
// host renders again whenever its state is assigned.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeclarativeUI/ViewHost.hpp"
#include "FeedbackViews/FeedbackSystem.hpp"
#include "Streams/Sink.hpp"
#include "Streams/TestScheduler.hpp"

namespace {

using CountingSystem = FeedbackViews::FeedbackSystem<int, int>;
using PreviewSystem = CountingSystem::PreviewSystem;

TEST(PreviewSystem, ASendHasReducedTheStateWhenItReturns) {
  auto preview = PreviewSystem::make(1, [](const int& state, const int& event) { return state * 10 + event; });
  auto proxy = preview->proxy();
  proxy.send(2);
  EXPECT_EQ(preview->state(), 12);
  proxy.send(3);
  EXPECT_EQ(proxy.state(), 123);
}

TEST(PreviewSystem, ABindingWriteSetsTheWrittenStateWithoutReduce) {
  auto preview = PreviewSystem::make(1, [](const int&, const int&) { return 0; });
  preview->proxy().setState(5);
  EXPECT_EQ(preview->state(), 5);
}

TEST(PreviewSystem, WithoutReduceSendsKeepTheStateAndStillPublishIt) {
  auto preview = PreviewSystem::make(4);
  std::vector<int> published;
  auto watching = preview->objectWillChange() | platform::sink([&published](const int& state) { published.push_back(state); });
  auto proxy = preview->proxy();
  proxy.send(1);
  proxy.send(2);
  proxy.setState(4);
  EXPECT_EQ(preview->state(), 4);
  EXPECT_EQ(published, (std::vector<int>{4, 4, 4, 4})) << "the current state, then one per send and per write";
}

// A view written against a proxy: shows the state and remembers its proxy, as a button would.
struct CounterView {
  FeedbackViews::Proxy<int, int> proxy;
  std::shared_ptr<std::optional<FeedbackViews::Proxy<int, int>>> lastProxy;
  [[nodiscard]] std::string body() const {
    *lastProxy = proxy;
    return "count " + std::to_string(proxy.state());
  }
};

TEST(Preview, IsRenderedAgainWithTheStateItsContentWrote) {
  platform::TestScheduler scheduler;
  auto preview = PreviewSystem::make(0);
  auto lastProxy = std::make_shared<std::optional<FeedbackViews::Proxy<int, int>>>();
  CountingSystem::Preview<CounterView> view(preview, [lastProxy](FeedbackViews::Proxy<int, int> proxy) {
    return CounterView{std::move(proxy), lastProxy};
  });
  platform::ViewHost host(view, scheduler);
  scheduler.run();  // the state's publisher announces the current state once on subscription
  EXPECT_EQ(host.rendered(), "count 0");
  const auto renderings = host.renderCount();

  ASSERT_TRUE(lastProxy->has_value());
  (*lastProxy)->stateBinding().setValue(41);
  scheduler.run();
  EXPECT_EQ(host.rendered(), "count 41");
  EXPECT_EQ(host.renderCount(), renderings + 1);

  (*lastProxy)->send(7);  // keeps the state, still renders again
  scheduler.run();
  EXPECT_EQ(host.rendered(), "count 41");
  EXPECT_EQ(host.renderCount(), renderings + 2);
}

}  // namespace
