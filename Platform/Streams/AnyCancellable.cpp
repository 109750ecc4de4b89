/*
 * Every path that ends or replaces an action first removes it under the mutex through takeAction,
 * then runs it with the lock released, so each stored action runs at most once and never while the
 * mutex is held.
 */
#include "Streams/AnyCancellable.hpp"

namespace platform {

AnyCancellable::AnyCancellable(std::function<void()> cancelAction) : cancelAction_(std::move(cancelAction)) {}

AnyCancellable::AnyCancellable(std::shared_ptr<Cancellable> cancellable)
    : cancelAction_(cancellable ? std::function<void()>([cancellable] { cancellable->cancel(); }) : nullptr) {}

AnyCancellable::AnyCancellable(AnyCancellable&& other) noexcept : cancelAction_(other.takeAction()) {}

AnyCancellable& AnyCancellable::operator=(AnyCancellable&& other) noexcept {
  if (this != &other) {
    auto incoming = other.takeAction();
    auto previous = takeAction();
    {
      MutexLock lock(mutex_);
      cancelAction_ = std::move(incoming);
    }
    // The replaced action is run after the new one is installed, just as destruction would have
    // run it.
    if (previous) previous();
  }
  return *this;
}

AnyCancellable::~AnyCancellable() { cancel(); }

void AnyCancellable::cancel() {
  if (auto action = takeAction()) action();
}

void AnyCancellable::store(std::vector<AnyCancellable>& cancellables) && { cancellables.push_back(std::move(*this)); }

std::function<void()> AnyCancellable::takeAction() {
  MutexLock lock(mutex_);
  return std::exchange(cancelAction_, nullptr);
}

}  // namespace platform
