// Replace a value or keep it.
//
//   CopyValue<T>  the case newValue with a replacement, or same: the current value stays.
//                 Like std::optional<T> in storage, but the empty case is a decision
//                 ("keep"), not a missing value. The platform's case name "new" is a C++
//                 keyword, hence newValue; "value(or:)" is valueOr.
//
// A value type; distinct objects: safe; shared object: const members only.
#pragma once

#include <optional>
#include <utility>

namespace Util {

template <typename T>
class CopyValue {
 public:
  [[nodiscard]] static CopyValue newValue(T value) { return CopyValue(std::move(value)); }
  [[nodiscard]] static CopyValue same() { return CopyValue(); }

  [[nodiscard]] bool isSame() const { return !replacement_.has_value(); }

  // The replacement for newValue, the given current value for same.
  [[nodiscard]] T valueOr(T current) const {
    if (replacement_) return *replacement_;
    return current;
  }

  friend bool operator==(const CopyValue&, const CopyValue&) = default;

 private:
  CopyValue() = default;
  explicit CopyValue(T value) : replacement_(std::move(value)) {}

  std::optional<T> replacement_;
};

}  // namespace Util
