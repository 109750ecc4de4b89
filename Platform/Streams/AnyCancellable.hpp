// AnyCancellable: owns a cancel action and runs it once, on cancel() or when destroyed.
//
// Unlike a scope guard it can be moved into containers (store(in)), cancelled early, and
// wrap any Cancellable. Move-only: one owner decides when the work ends.
// Thread safety: cancel() may race with itself and with destruction of another owner's
// copy; the action runs at most once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Locks/ThreadSafety.hpp"
#include "Streams/Subscription.hpp"

namespace platform {

class AnyCancellable final : public Cancellable {
 public:
  AnyCancellable() = default;
  explicit AnyCancellable(std::function<void()> cancelAction);
  explicit AnyCancellable(std::shared_ptr<Cancellable> cancellable);
  AnyCancellable(AnyCancellable&& other) noexcept;
  AnyCancellable& operator=(AnyCancellable&& other) noexcept;
  ~AnyCancellable() override;

  // Runs the action if it has not run yet; later calls do nothing.
  void cancel() override;
  // Moves this cancellable into `cancellables`, which then owns it.
  void store(std::vector<AnyCancellable>& cancellables) &&;

 private:
  std::function<void()> takeAction() TARVO_EXCLUDES(mutex_);
  Mutex mutex_;
  std::function<void()> cancelAction_ TARVO_GUARDED_BY(mutex_);  // empty once run
};

}  // namespace platform
