// The extension point of the reactive extensions: a type opts in with ReactiveCompatible and
// then offers `reactive` at type and at instance level, where other code adds stream
// operations for that type.
//
//   Reactive<Base>            the instance-level wrapper: refers to one object (base).
//                             Extensions are free functions taking Reactive<Base>, or a
//                             specialization of Reactive<Base> next to Base.
//   ReactiveType<Base>        the type-level wrapper: carries nothing but the type.
//   ReactiveCompatible<Base>  mixin (CRTP) giving Base: reactive() / setReactive() /
//                             modifyReactive() and reactiveType() / setReactiveType() /
//                             modifyReactiveType(). Setting does nothing: the wrappers are
//                             derived from the object, not stored.
//
// A Reactive<Base> refers to the object without owning it: do not keep it beyond the object.
#pragma once

#include <utility>

namespace platform {

template <typename Base>
struct Reactive {
  Base& base;
};

template <typename Base>
struct ReactiveType {};

template <typename Base>
class ReactiveCompatible {
 public:
  [[nodiscard]] Reactive<Base> reactive() { return Reactive<Base>{static_cast<Base&>(*this)}; }
  void setReactive(Reactive<Base>) {}
  template <typename Modify>
  void modifyReactive(Modify&& modify) {
    Reactive<Base> wrapper = reactive();
    std::forward<Modify>(modify)(wrapper);
    setReactive(wrapper);
  }

  [[nodiscard]] static ReactiveType<Base> reactiveType() { return {}; }
  static void setReactiveType(ReactiveType<Base>) {}
  template <typename Modify>
  static void modifyReactiveType(Modify&& modify) {
    ReactiveType<Base> wrapper = reactiveType();
    std::forward<Modify>(modify)(wrapper);
    setReactiveType(wrapper);
  }

 protected:
  ReactiveCompatible() = default;
  ~ReactiveCompatible() = default;
};

}  // namespace platform
