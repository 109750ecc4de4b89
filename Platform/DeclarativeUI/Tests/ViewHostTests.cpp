// Views and the host: rendering evaluates bodies down to the leaf, and the host renders again,
// through its scheduler, each time an observed object will change.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeclarativeUI/DeclarativeUI.hpp"
#include "Streams/TestScheduler.hpp"

namespace {

using platform::ObservedObject;
using platform::TestScheduler;
using platform::ViewHost;

// An observable object whose published value announces each change.
class Counter {
 public:
  [[nodiscard]] platform::ObservableObjectPublisher objectWillChange() const { return willChange_; }
  [[nodiscard]] int value() const { return value_.get(); }
  void setValue(int value) { value_.set(value); }

 private:
  platform::ObservableObjectPublisher willChange_;
  platform::Published<int> value_{0, willChange_};
};

struct Label {
  int number = 0;
  [[nodiscard]] std::string body() const { return "count " + std::to_string(number); }
};

struct CounterView {
  ObservedObject<Counter> counter;
  [[nodiscard]] Label body() const { return Label{counter.wrappedValue().value()}; }
  [[nodiscard]] std::vector<platform::ObjectChanges> observedObjects() const { return {counter.changes()}; }
};

TEST(View, RenderingEvaluatesBodiesDownToTheLeaf) {
  static_assert(platform::View<Label> && platform::View<CounterView> && !platform::View<std::string>);
  static_assert(std::is_same_v<platform::Rendered<CounterView>, std::string>);
  CounterView view{ObservedObject<Counter>(std::make_shared<Counter>())};
  EXPECT_EQ(platform::render(view), "count 0");
}

TEST(ViewHost, RendersAtOnceAndAgainThroughItsSchedulerOnEachChange) {
  TestScheduler scheduler;
  auto counter = std::make_shared<Counter>();
  ViewHost host(CounterView{ObservedObject<Counter>(counter)}, scheduler);
  EXPECT_EQ(host.rendered(), "count 0");
  EXPECT_EQ(host.renderCount(), 1u);

  counter->setValue(1);
  counter->setValue(2);
  EXPECT_EQ(host.renderCount(), 1u) << "will-change comes before the change: the rendering waits";
  scheduler.run();
  EXPECT_EQ(host.rendered(), "count 2");
  EXPECT_EQ(host.renderCount(), 3u) << "one rendering per change";
}

// Counts its renderings in a place that outlives the host.
struct CountingView {
  ObservedObject<Counter> counter;
  std::shared_ptr<int> renderings;
  [[nodiscard]] Label body() const {
    ++*renderings;
    return Label{counter.wrappedValue().value()};
  }
  [[nodiscard]] std::vector<platform::ObjectChanges> observedObjects() const { return {counter.changes()}; }
};

TEST(ViewHost, AHostThatIsGoneRendersNothingMore) {
  TestScheduler scheduler;
  auto counter = std::make_shared<Counter>();
  auto renderings = std::make_shared<int>(0);
  {
    ViewHost host(CountingView{ObservedObject<Counter>(counter), renderings}, scheduler);
    counter->setValue(1);  // its rendering is scheduled while the host lives
  }
  counter->setValue(2);
  scheduler.run();
  EXPECT_EQ(*renderings, 1);
}

}  // namespace
