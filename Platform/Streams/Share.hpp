// share(): one upstream subscription for all subscribers (multicast), made with unlimited
// demand when the first subscriber arrives. Later subscribers see only later values. When the
// last subscriber cancels, the upstream is cancelled (the next subscriber connects anew).
// After the upstream completed, a new subscriber gets the completion at once and the upstream
// is not subscribed again. Copies of the shared publisher share the connection.
//
// Marble: upstream --1--2--3--|; A from the start, B after 1   A: --1--2--3--|  B: -----2--3--|
// Cost: one allocation per share and per subscriber; per value one send to each subscriber,
// which gets it only if it has demand.
#pragma once

#include "Streams/details/ShareCore.hpp"

namespace platform {

[[nodiscard]] inline details::ShareOperator share() { return {details::ShareMode::multicast}; }

}  // namespace platform
