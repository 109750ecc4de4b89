// Binding<Value>: a value that can be read and written through a getter and a setter that its
// maker chose, like a reference that does not say where the value lives.
//
//   value() / setValue(v)     call the getter / the setter, on the calling thread
//   projectedValue()          the binding itself (copies share the getter and the setter)
//   member(&Value::m)         a binding of one member: reading yields the member of the current
//                             value; writing reads the whole value, replaces the member and
//                             writes the whole value back through this binding
//   member(get, set)          the same through an accessor pair, where a member pointer does not
//                             fit: get(const Value&) -> Member, set(Value&, const Member&)
//
// Unlike std::reference_wrapper it holds no address: the getter is asked on every read, so a
// binding never holds a stale copy. Thread safety: a binding adds none; its functions run where
// it is used. Cost: copying is one reference count; a read or write is one std::function call
// (a member write: one read and one write of the whole value).
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

template <typename ValueType>
class Binding {
 public:
  using Value = ValueType;
  using Getter = std::function<Value()>;
  using Setter = std::function<void(const Value&)>;

  Binding(Getter get, Setter set) : accessors_(std::make_shared<const Accessors>(Accessors{std::move(get), std::move(set)})) {}

  [[nodiscard]] Value value() const { return accessors_->get(); }
  void setValue(const Value& value) const { accessors_->set(value); }
  [[nodiscard]] Binding projectedValue() const { return *this; }

  // `pointer`: a pointer to a data member of Value (Member Value::*).
  template <typename Pointer>
    requires std::is_member_object_pointer_v<Pointer>
  [[nodiscard]] auto member(Pointer pointer) const {
    using Member = std::remove_cvref_t<decltype(std::declval<const Value&>().*pointer)>;
    return member([pointer](const Value& whole) -> Member { return whole.*pointer; },
                  [pointer](Value& whole, const Member& part) { whole.*pointer = part; });
  }

  template <typename Get, typename Set,
            typename Member = std::remove_cvref_t<std::invoke_result_t<const Get&, const Value&>>>
    requires std::is_invocable_v<const Set&, Value&, const Member&>
  [[nodiscard]] Binding<Member> member(Get get, Set set) const {
    const Binding whole = *this;
    return Binding<Member>([whole, get = std::move(get)] { return get(whole.value()); },
                           [whole, set = std::move(set)](const Member& part) {
                             Value value = whole.value();
                             set(value, part);
                             whole.setValue(value);
                           });
  }

 private:
  struct Accessors {
    Getter get;
    Setter set;
  };
  std::shared_ptr<const Accessors> accessors_;
};

}  // namespace platform
