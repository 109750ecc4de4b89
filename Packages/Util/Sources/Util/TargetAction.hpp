// Closures as target and action of objects that send actions.
//
//   ActionContainer     holds a callable and runs it on execute(), also when sent the
//                       message "execute". It has no constructor without a callable.
//   actionContainerKey  the one association key under which an object keeps its container.
//   setAction(control, action)   installs a new container as the control's target, "execute"
//                       as its action, and associates the container with the control, which
//                       so keeps it alive (the target reference does not). A second call
//                       replaces all three and releases the earlier container.
//   setActionContainer(control, object)  only the association: replaces and releases the
//                       earlier object; target and action stay as they are.
//
// Thread safety: as the control's: target, action and associations are safe from any thread;
// the callable runs on the thread that sends the action.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "ObjectModel/Object.hpp"

namespace Util {

class ActionContainer : public platform::Object {
 public:
  ActionContainer() = delete;
  explicit ActionContainer(std::function<void()> body) : action(std::move(body)) {}

  virtual void execute() {
    if (action) action();
  }

  [[nodiscard]] bool respondsToSelector(std::string_view selector) const override { return selector == "execute"; }
  bool tryToPerform(std::string_view selector, platform::Object*) override {
    if (selector != "execute") return false;
    execute();
    return true;
  }

  const std::function<void()> action;
};

inline constexpr char actionContainerKeyByte = 0;
inline constexpr const void* actionContainerKey = &actionContainerKeyByte;

void setAction(platform::Control& control, std::function<void()> action);
void setActionContainer(platform::Control& control, std::shared_ptr<platform::Object> container);

}  // namespace Util
