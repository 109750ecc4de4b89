// The distributed notification center: one process-wide object. Nothing in the suite posts
// or observes distributed notifications yet, so it offers no operation.
#pragma once

#include <memory>

namespace platform {

class DistributedNotificationCenter {
 public:
  [[nodiscard]] static std::shared_ptr<DistributedNotificationCenter> defaultCenter() {
    static const auto center = std::make_shared<DistributedNotificationCenter>();
    return center;
  }
};

}  // namespace platform
