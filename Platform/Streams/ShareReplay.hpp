// shareReplay(): like share(), through a subject that replays the latest value (and, once
// the upstream completed, the completion) to each new subscriber. The latest value is kept
// when the last subscriber leaves; a later subscriber gets it first, then the values of the
// new connection. A subscriber without demand keeps the latest value until it asks (a buffer
// of one), instead of missing it.
//
// Marble: upstream --1--2--|; B joins after 2   B: 2--|
// Cost: as share(), plus one copy of each value kept as the latest.
#pragma once

#include "Streams/details/ShareCore.hpp"

namespace platform {

[[nodiscard]] inline details::ShareOperator shareReplay() { return {details::ShareMode::replayLatest}; }

}  // namespace platform
