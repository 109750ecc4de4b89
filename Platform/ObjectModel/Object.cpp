#include "ObjectModel/Object.hpp"

namespace platform {

bool RuntimeObject::respondsToSelector(std::string_view) const { return false; }

bool RuntimeObject::tryToPerform(std::string_view, RuntimeObject*) { return false; }

void RuntimeObject::setAssociatedObject(const void* key, std::shared_ptr<RuntimeObject> value, AssociationPolicy) {
  std::shared_ptr<RuntimeObject> released;  // destroyed after the mutex is unlocked: its destructor may call back
  std::lock_guard lock(associationsMutex_);
  auto found = associations_.find(key);
  if (found != associations_.end()) {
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

std::shared_ptr<RuntimeObject> RuntimeObject::associatedObject(const void* key) const {
  std::lock_guard lock(associationsMutex_);
  const auto found = associations_.find(key);
  return found == associations_.end() ? nullptr : found->second;
}

void Control::setTarget(const std::shared_ptr<RuntimeObject>& target) {
  std::lock_guard lock(targetActionMutex_);
  target_ = target;
}

std::shared_ptr<RuntimeObject> Control::target() const {
  std::lock_guard lock(targetActionMutex_);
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
  std::shared_ptr<RuntimeObject> receiver;
  std::optional<std::string> selector;
  {
    std::lock_guard lock(targetActionMutex_);
    receiver = target_.lock();
    selector = action_;
  }
  if (!receiver || !selector) return false;
  return receiver->tryToPerform(*selector, this);
}

}  // namespace platform
