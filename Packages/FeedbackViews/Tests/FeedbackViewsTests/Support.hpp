// Shared pieces of the feedback-view tests.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace feedback_views_test {

// A feedback system lives for the rest of the process (the subscription that writes its states
// holds it): keep each one reachable, as a process would, so that the leak checker does not
// take it for lost memory.
template <typename System>
std::shared_ptr<System> keptForTheProcess(std::shared_ptr<System> system) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  std::lock_guard lock(mutex);
  kept->push_back(system);
  return system;
}

}  // namespace feedback_views_test
