// The root object and objects that send an action to a target.
//
//   Object   the one root of every platform object: a reference type (held by std::shared_ptr
//            where it is shared) that answers messages named by selector strings through
//            tryToPerform() (the platform's names: "terminate" and "terminate:" are different
//            selectors), and holds at most one associated object per key; setting a key again
//            replaces the old object and releases it, and every associated object is released
//            with the owner. Unlike a map of std::any, the keys are addresses (one static byte
//            per key), as the platform's are.
//   Control  an Object that takes a target and an action: sendAction() sends the action to
//            the target with the control as sender. The target is not owned (a weak
//            reference), as on the platform.
//
// Thread safety: distinct objects: safe; shared object: the association and target/action
// members are safe from any thread; tryToPerform() runs on the caller's thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Object {
 public:
  // How an associated object is held. Only retaining, non-atomic access is offered.
  enum class AssociationPolicy { retainNonatomic = 1 };

  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  // Whether tryToPerform() would handle the selector.
  [[nodiscard]] virtual bool respondsToSelector(std::string_view selector) const;
  // Performs `selector` with `sender` and returns true when this object offers it. The base
  // offers none.
  virtual bool tryToPerform(std::string_view selector, Object* sender);

  // Associates `value` under `key` (any stable address), replacing and releasing an earlier
  // object; a null value removes the association.
  void setAssociatedObject(const void* key, std::shared_ptr<Object> value,
                           AssociationPolicy policy = AssociationPolicy::retainNonatomic);
  [[nodiscard]] std::shared_ptr<Object> associatedObject(const void* key) const;

 private:
  mutable std::mutex associationsMutex_;
  std::map<const void*, std::shared_ptr<Object>> associations_;
};

class Control : public Object {
 public:
  void setTarget(const std::shared_ptr<Object>& target);
  [[nodiscard]] std::shared_ptr<Object> target() const;
  void setAction(std::optional<std::string> selector);
  [[nodiscard]] std::optional<std::string> action() const;

  // Sends the action to the target, with this control as sender; false when there is no
  // action, no living target, or the target does not understand the action.
  bool sendAction();

 private:
  mutable std::mutex targetActionMutex_;
  std::weak_ptr<Object> target_;
  std::optional<std::string> action_;
};

}  // namespace platform
