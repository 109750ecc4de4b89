// ObservedObject<Object>: how a view holds an observable object of the stream library (one whose
// objectWillChange() publisher cannot fail) so that a host renders it again on every change.
//
//   ObservedObject(object)  holds the object strongly (copies share it)
//   wrappedValue()          the object
//   changes()               the object's objectWillChange() as a bare "will change" signal
//
// A view lists its observed objects' changes() in observedObjects() (see View.hpp).
// Thread safety: that of the object. Cost: changes() maps and erases, one allocation.
#pragma once

#include <memory>
#include <utility>

#include "DeclarativeUI/View.hpp"
#include "Streams/Map.hpp"
#include "Streams/Published.hpp"

namespace platform {

template <typename Object>
  requires ObservableObject<Object>
class ObservedObject {
 public:
  explicit ObservedObject(std::shared_ptr<Object> object) : object_(std::move(object)) {}

  [[nodiscard]] Object& wrappedValue() const { return *object_; }
  [[nodiscard]] const std::shared_ptr<Object>& object() const { return object_; }

  [[nodiscard]] ObjectChanges changes() const {
    using Signal = std::remove_cvref_t<decltype(object_->objectWillChange())>;
    return ObjectChanges(object_->objectWillChange() |
                         map([](const typename Signal::Output&) { return WillChange{}; }));
  }

 private:
  std::shared_ptr<Object> object_;
};

}  // namespace platform
