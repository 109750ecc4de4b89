// assign(member, object): the end of a chain that writes each value into a member of an
// object. Requests unlimited demand and holds the object strongly until the stream completes
// or the returned AnyCancellable is cancelled or released.
//
// `member` is a pointer to a data member (object->*member = value, so a Published member
// publishes) or a function (Root&, const Value&) that writes.
// Marble: --1--2--|   object.member becomes 1, then 2; the object is released at |
// Cost: that of a sink (two allocations per subscription; per value an atomic load and a
// std::function call, no lock) and the write.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>

#include "Streams/AnyCancellable.hpp"
#include "Streams/Publisher.hpp"
#include "Streams/Sink.hpp"

namespace platform {

namespace details {

template <typename Member, typename Root>
struct AssignOperator {
  Member member;
  std::shared_ptr<Root> object;

  template <Publisher P>
  [[nodiscard]] AnyCancellable operator()(const P& publisher) const {
    using Input = typename P::Output;
    std::function<void(Root&, const Input&)> writer;
    if constexpr (std::is_member_object_pointer_v<Member>) {
      writer = [member = member](Root& root, const Input& value) { root.*member = value; };
    } else {
      writer = member;
    }
    // A sink drops its functions at completion and cancel, and with them the object.
    auto cancellable = SinkOperator<std::nullptr_t, std::function<void(const Input&)>>{
        nullptr, [object = object, writer = std::move(writer)](const Input& value) {
          if (object) writer(*object, value);
        }}(publisher);
    if (!object) cancellable.cancel();  // nothing to write into: end the subscription at once
    return cancellable;
  }
};

}  // namespace details

template <typename Member, typename Root>
[[nodiscard]] details::AssignOperator<Member, Root> assign(Member member, std::shared_ptr<Root> object) {
  return {std::move(member), std::move(object)};
}

}  // namespace platform
