// For tests only: a seam in Workspace::launchApplication between its checks and the start.
//
//   setBetweenCheckAndStart(hook)   from now on launchApplication calls `hook` with the checked
//                                   program's path once every check has passed and what will run
//                                   is open, right before it starts it; an empty function (the
//                                   default) calls nothing. Returns the hook it replaces.
// A test swaps files in the hook to show that what starts is what was checked. The hook runs on
// the launching thread, under no lock. Thread safety: safe from any thread.
#pragma once

#include <filesystem>
#include <functional>

namespace platform::testing {

using BetweenCheckAndStart = std::function<void(const std::filesystem::path& program)>;

BetweenCheckAndStart setBetweenCheckAndStart(BetweenCheckAndStart hook);

}  // namespace platform::testing
