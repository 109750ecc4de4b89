// Keeps walks along a chain of stages (releasing the next stage, cancelling the upstream) from
// growing the stack without bound, so that chains of hundreds of thousands of stages can be
// cancelled and destroyed.
//
//   cancelShallowly(s)   cancels subscription s; releaseShallowly(p) drops a shared_ptr (for
//                        destructors). Each runs as a call while fewer than 256 such steps are
//                        nested on this thread; deeper, the step is parked and run by the
//                        outermost one once the stack has unwound, in the order parked. Chains
//                        of usual length never park, so their order of events is that of plain
//                        calls.
//
// Cost: a thread-local counter per step; a parked step costs one std::function. Neither is a
// template: every stage of every type shares the one compiled walk.
// Thread safety: per thread; a parked step runs on the thread that parked it, before that
// thread's outermost step returns.
#pragma once

#include <memory>
#include <utility>

#include "Streams/Subscription.hpp"

namespace platform::details {

void cancelShallowly(std::shared_ptr<Subscription> subscription);
void releaseShallowly(std::shared_ptr<const void> pointer);

template <typename T>
void releaseShallowly(std::shared_ptr<T>& pointer) {
  if (pointer) releaseShallowly(std::shared_ptr<const void>(std::move(pointer)));
}

}  // namespace platform::details
