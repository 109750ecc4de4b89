// Keeps walks along a chain of stages (releasing the next stage, cancelling the upstream) from
// growing the stack without bound, so that chains of hundreds of thousands of stages can be
// cancelled and destroyed.
//
//   shallowWalk(step)   runs step() as a call while fewer than 256 such steps are nested on
//                       this thread; deeper, the step is parked and run by the outermost one
//                       once the stack has unwound, in the order parked. Chains of usual length
//                       never park, so their order of events is that of plain calls.
//   releaseShallowly(p) drops a shared_ptr through shallowWalk, for destructors.
//
// Cost: a thread-local counter per step; a parked step costs one std::function.
// Thread safety: per thread; a parked step runs on the thread that parked it, before that
// thread's outermost step returns.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace platform::details {

struct ShallowWalkState {
  std::size_t depth = 0;
  std::deque<std::function<void()>> parked;
};

inline ShallowWalkState& shallowWalkState() {
  static thread_local ShallowWalkState state;
  return state;
}

template <typename Step>
void shallowWalk(Step&& step) {
  constexpr std::size_t maximumDepth = 256;
  ShallowWalkState& state = shallowWalkState();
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
  if (state.depth != 1) return;
  while (!state.parked.empty()) {
    auto next = std::move(state.parked.front());
    state.parked.pop_front();
    next();
  }
}

template <typename T>
void releaseShallowly(std::shared_ptr<T>& pointer) {
  if (!pointer) return;
  shallowWalk([released = std::move(pointer)]() mutable { released.reset(); });
}

}  // namespace platform::details
