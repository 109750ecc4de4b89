// A small object model: objects that answer messages by name and hold associated objects,
// and objects that send an action to a target.
//
//   RuntimeObject  a reference type (always held by std::shared_ptr) that answers messages named by
//            selector strings through tryToPerform(), and holds at most one associated object per
//            key; setting a key again replaces the old object and releases it, and every
//            associated object is released with the owner. Unlike a map of std::any, the
//            keys are addresses (one static byte per key), as the platform's are.
//            (The application layer has its own message root, platform::Object, for the
//            responder chain; this one adds ownership by std::shared_ptr and associations.)
//   Control  a RuntimeObject that takes a target and an action: sendAction() sends the action to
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

class RuntimeObject : public std::enable_shared_from_this<RuntimeObject> {
 public:
  // How an associated object is held. Only retaining, non-atomic access is offered.
  enum class AssociationPolicy { retainNonatomic = 1 };

  RuntimeObject() = default;
  RuntimeObject(const RuntimeObject&) = delete;
  RuntimeObject& operator=(const RuntimeObject&) = delete;
  virtual ~RuntimeObject() = default;

  // Whether tryToPerform() would handle the selector.
  [[nodiscard]] virtual bool respondsToSelector(std::string_view selector) const;
  // Handles a message; returns whether the object understood it. The base understands none.
  virtual bool tryToPerform(std::string_view selector, RuntimeObject* sender);

  // Associates `value` under `key` (any stable address), replacing and releasing an earlier
  // object; a null value removes the association.
  void setAssociatedObject(const void* key, std::shared_ptr<RuntimeObject> value,
                           AssociationPolicy policy = AssociationPolicy::retainNonatomic);
  [[nodiscard]] std::shared_ptr<RuntimeObject> associatedObject(const void* key) const;

 private:
  mutable std::mutex associationsMutex_;
  std::map<const void*, std::shared_ptr<RuntimeObject>> associations_;
};

class Control : public RuntimeObject {
 public:
  void setTarget(const std::shared_ptr<RuntimeObject>& target);
  [[nodiscard]] std::shared_ptr<RuntimeObject> target() const;
  void setAction(std::optional<std::string> selector);
  [[nodiscard]] std::optional<std::string> action() const;

  // Sends the action to the target, with this control as sender; false when there is no
  // action, no living target, or the target does not understand the action.
  bool sendAction();

 private:
  mutable std::mutex targetActionMutex_;
  std::weak_ptr<RuntimeObject> target_;
  std::optional<std::string> action_;
};

}  // namespace platform
