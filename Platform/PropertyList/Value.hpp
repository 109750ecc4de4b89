// Property-list values: the kinds a property list can hold, as one value type.
//
//   Value       Boolean, signed integer, unsigned integer (only for values above 2^63-1, as
//               the platform reads them), real, string, data, date, array, dictionary, and
//               the UID of keyed archives. A plain value type: copies are deep, equality is
//               structural (kind and content).
//   Dictionary  string keys in sorted order (the platform's are unordered; sorting makes
//               output deterministic and equality cheap), in one array (Dictionary.hpp).
//   Date        platform::Date (Date.hpp): seconds since 2001-01-01 00:00:00 UTC.
//   Uid         a reference between the objects of a keyed archive; only binary lists hold it.
//
// Thread safety: a plain value; distinct objects are independent, a shared one is read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "PropertyList/Date.hpp"
#include "PropertyList/Dictionary.hpp"

namespace platform::plist {

class Value;
using Array = std::vector<Value>;
using Dictionary = BasicDictionary<Value>;
using Data = std::vector<std::uint8_t>;

using platform::Date;

struct Uid {
  std::uint64_t value = 0;
  friend bool operator==(const Uid&, const Uid&) = default;
};

class Value {
 public:
  using Storage =
      std::variant<bool, std::int64_t, std::uint64_t, double, std::string, Data, Date, Array, Dictionary, Uid>;

  Value() : storage_(false) {}
  Value(bool value) : storage_(value) {}  // NOLINT: implicit like a literal
  template <typename Integer>
    requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
  Value(Integer value) : storage_(makeInteger(value)) {}  // NOLINT
  Value(double value) : storage_(value) {}                // NOLINT
  Value(const char* value) : storage_(std::string(value)) {}  // NOLINT: never the bool overload
  Value(std::string value) : storage_(std::move(value)) {}    // NOLINT
  Value(std::string_view value) : storage_(std::string(value)) {}  // NOLINT
  Value(Data value) : storage_(std::move(value)) {}            // NOLINT
  Value(Date value) : storage_(value) {}                       // NOLINT
  Value(Array value) : storage_(std::move(value)) {}           // NOLINT
  Value(Dictionary value) : storage_(std::move(value)) {}      // NOLINT
  Value(Uid value) : storage_(value) {}                        // NOLINT

  template <typename T>
  [[nodiscard]] bool is() const { return std::holds_alternative<T>(storage_); }
  template <typename T>
  [[nodiscard]] const T* get() const { return std::get_if<T>(&storage_); }
  template <typename T>
  [[nodiscard]] T* get() { return std::get_if<T>(&storage_); }

  [[nodiscard]] const Storage& storage() const { return storage_; }

  // Replaces the content with a T made in place from the arguments (no temporary Value, as
  // assigning one would make), and returns it.
  template <typename T, typename... Arguments>
  T& emplace(Arguments&&... arguments) {
    return storage_.template emplace<T>(std::forward<Arguments>(arguments)...);
  }

  // Whether the value is a number: Boolean, integer or real.
  [[nodiscard]] bool isNumber() const;
  // A number's integer value (real truncated toward zero and clamped, Boolean 0 or 1);
  // absent for anything that is no number.
  [[nodiscard]] std::optional<std::int64_t> integerValue() const;
  // A number's truth: whether it is non-zero (a real between -1 and 1 too); absent for
  // anything that is no number.
  [[nodiscard]] std::optional<bool> booleanValue() const;
  // An array whose every element is a string, as strings; absent for anything else.
  [[nodiscard]] std::optional<std::vector<std::string>> stringListValue() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  template <typename Integer>
  static Storage makeInteger(Integer value) {
    if constexpr (std::is_unsigned_v<Integer>) {
      if (static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::uint64_t>(value);
      }
    }
    return static_cast<std::int64_t>(value);
  }

  Storage storage_;
};

// Compiled once, in the library: every user of property lists would otherwise emit its own copy
// of the dictionary's sorting.
extern template class BasicDictionary<Value>;

}  // namespace platform::plist
