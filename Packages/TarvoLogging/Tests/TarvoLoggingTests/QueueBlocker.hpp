// Test support: holding the logging queue so that records pile up behind it.
#pragma once

#include <future>

#include "TarvoLogging/Core/Logger.hpp"

namespace TarvoLogging::testing {

// Holds the logging queue until released, so records pile up behind it. Returns once it holds
// the queue: whatever ran there before has finished.
class QueueBlocker {
 public:
  QueueBlocker() {
    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    loggingQueue().async([&holding, released = released_.get_future().share()] {
      holding.set_value();
      released.wait();
    });
    held.wait();
  }
  ~QueueBlocker() { release(); }
  QueueBlocker(const QueueBlocker&) = delete;
  QueueBlocker& operator=(const QueueBlocker&) = delete;
  void release() {
    if (!done_) released_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> released_;
  bool done_ = false;
};

}  // namespace TarvoLogging::testing
