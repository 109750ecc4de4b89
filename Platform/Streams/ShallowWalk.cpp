/*
 * Runs cancel and release steps with nesting bounded per thread: a step reached at depth 256 or
 * more is parked, and the outermost call runs the parked steps after its own step.
 */
#include "Streams/details/ShallowWalk.hpp"

#include <cstddef>
#include <deque>
#include <functional>

namespace platform::details {

namespace {

struct ShallowWalkState {
  std::size_t depth = 0;
  std::deque<std::function<void()>> parked;
};

thread_local ShallowWalkState walkState;

template <typename Step>
void shallowWalk(Step&& step) {
  constexpr std::size_t maximumDepth = 256;
  ShallowWalkState& state = walkState;
  if (state.depth >= maximumDepth) {
    state.parked.emplace_back(std::forward<Step>(step));
    return;
  }
  struct Depth {
    ShallowWalkState& state;
    explicit Depth(ShallowWalkState& walked) : state(walked) { ++state.depth; }
    ~Depth() { --state.depth; }
  } depth(state);
  std::forward<Step>(step)();
  // Only the outermost call drains; steps run here nest at depth two, so anything they park is
  // appended to the queue this loop is still draining.
  if (state.depth != 1) return;
  while (!state.parked.empty()) {
    auto next = std::move(state.parked.front());
    state.parked.pop_front();
    next();
  }
}

}  // namespace

void cancelShallowly(std::shared_ptr<Subscription> subscription) {
  shallowWalk([subscription = std::move(subscription)] { subscription->cancel(); });
}

void releaseShallowly(std::shared_ptr<const void> pointer) {
  shallowWalk([released = std::move(pointer)]() mutable { released.reset(); });
}

}  // namespace platform::details
