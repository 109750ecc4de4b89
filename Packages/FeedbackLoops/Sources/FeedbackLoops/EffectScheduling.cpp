#include <cstdlib>

#include "FeedbackLoops/FallibleEffectPublisher.hpp"

namespace FeedbackLoops {

bool isRunningTests() {
  // A function-local static: computed once, safely against concurrent first uses.
  static const bool runningTests = std::getenv("XCTestConfigurationFilePath") != nullptr;
  return runningTests;
}

std::optional<platform::DispatchQueueScheduler> effectScheduler() {
  if (isRunningTests()) return std::nullopt;
  return platform::DispatchQueueScheduler::main();
}

}  // namespace FeedbackLoops
