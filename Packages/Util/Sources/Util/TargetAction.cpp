/*
 * Installs a closure as a control's target and action by wrapping it in an ActionContainer.
 */
#include "Util/TargetAction.hpp"

namespace Util {

void setAction(platform::Control& control, std::function<void()> action) {
  auto container = std::make_shared<ActionContainer>(std::move(action));
  control.setTarget(container);
  control.setAction("execute");
  // The container is moved here only after setTarget has taken its reference. The association is
  // what keeps it alive.
  setActionContainer(control, std::move(container));
}

void setActionContainer(platform::Control& control, std::shared_ptr<platform::Object> container) {
  control.setAssociatedObject(actionContainerKey, std::move(container),
                              platform::Object::AssociationPolicy::retainNonatomic);
}

}  // namespace Util
