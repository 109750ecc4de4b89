// One event sent into a FeedbackSystem on the immediate scheduler until its state holds the
// reduced value, beside a send into a PreviewSystem (reduce and publish, no loop): the ratio is
// the loop's overhead for a view.
#include <cstdlib>

#include "FeedbackViews/FeedbackSystem.hpp"
#include "Harness/Harness.hpp"

namespace {

int reduce(const int& state, const int& event) { return state * 31 + event; }

}  // namespace

int main() {
  using System = FeedbackViews::FeedbackSystem<int, int>;
  bench::startSecondThread();
  bench::pinToCpu(0);
  auto system = System::make(platform::ImmediateScheduler(), 0, reduce, {});
  auto preview = System::PreviewSystem::make(0, reduce);
  auto previewProxy = preview->proxy();

  bench::Comparison("one event sent until the state holds the reduced value")
      .add("PreviewSystem send", [&](std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
          const int expected = reduce(preview->state(), static_cast<int>(index));
          previewProxy.send(static_cast<int>(index));
          if (preview->state() != expected) std::abort();
        }
      })
      .add("FeedbackSystem send, immediate scheduler", [&](std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
          const int expected = reduce(system->state(), static_cast<int>(index));
          system->send(static_cast<int>(index));
          if (system->state() != expected) std::abort();
        }
      })
      .run();
  return 0;
}
