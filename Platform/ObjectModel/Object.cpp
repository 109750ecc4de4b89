/*
 * The base object answers no selectors and keeps its associated objects in a map keyed by address,
 * guarded by a mutex. Control keeps a weak target and an optional action under a mutex of its own.
 * sendAction copies both under that lock and calls the target's tryToPerform only after the lock
 * is released.
 */
#include "ObjectModel/Object.hpp"

namespace platform {

bool Object::respondsToSelector(std::string_view) const { return false; }

bool Object::tryToPerform(std::string_view, Object*) { return false; }

void Object::setAssociatedObject(const void* key, std::shared_ptr<Object> value, AssociationPolicy) {
  // Declared before the lock, so it is destroyed after the lock is released, and the old object's
  // destructor runs with the mutex free.
  std::shared_ptr<Object> released;  // destroyed after the mutex is unlocked: its destructor may call back
  std::lock_guard lock(associationsMutex_);
  auto found = associations_.find(key);
  if (found != associations_.end()) {
    // The old object is moved out in both the replace and the remove branch, so its last reference
    // drops only at the end of the function.
    released = std::move(found->second);
    if (value) {
      found->second = std::move(value);
    } else {
      associations_.erase(found);
    }
  } else if (value) {
    associations_.emplace(key, std::move(value));
  }
}

std::shared_ptr<Object> Object::associatedObject(const void* key) const {
  std::lock_guard lock(associationsMutex_);
  const auto found = associations_.find(key);
  return found == associations_.end() ? nullptr : found->second;
}

void Control::setTarget(const std::shared_ptr<Object>& target) {
  std::lock_guard lock(targetActionMutex_);
  target_ = target;
}

std::shared_ptr<Object> Control::target() const {
  std::lock_guard lock(targetActionMutex_);
  // Gives null once the target has been destroyed, because only a weak reference is kept.
  return target_.lock();
}

void Control::setAction(std::optional<std::string> selector) {
  std::lock_guard lock(targetActionMutex_);
  action_ = std::move(selector);
}

std::optional<std::string> Control::action() const {
  std::lock_guard lock(targetActionMutex_);
  return action_;
}

bool Control::sendAction() {
  std::shared_ptr<Object> receiver;
  std::optional<std::string> selector;
  {
    // Takes a snapshot under the lock, so the target's handler may call this control's setters
    // without blocking on the mutex.
    std::lock_guard lock(targetActionMutex_);
    receiver = target_.lock();
    selector = action_;
  }
  if (!receiver || !selector) return false;
  return receiver->tryToPerform(*selector, this);
}

}  // namespace platform
