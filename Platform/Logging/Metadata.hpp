// Log metadata: a string-keyed map of values.
//
//   MetadataValue            a string, a value convertible to a string, a nested map or a list;
//                            an immutable value (nested maps and lists are shared, never changed).
//   Metadata                 the map; keys sorted.
//   CustomStringConvertible  what a string-convertible value offers: its description.
//
// Pure values: distinct objects safe; a shared object safe to read from any thread.
#pragma once

#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform::logging {

class CustomStringConvertible {
 public:
  CustomStringConvertible() = default;
  CustomStringConvertible(const CustomStringConvertible&) = default;
  CustomStringConvertible& operator=(const CustomStringConvertible&) = default;
  virtual ~CustomStringConvertible() = default;
  [[nodiscard]] virtual std::string description() const = 0;
};

class MetadataValue;
using Metadata = std::map<std::string, MetadataValue, std::less<>>;

class MetadataValue {
 public:
  enum class Kind { string, stringConvertible, dictionary, array };

  MetadataValue(std::string text) : storage_(std::move(text)) {}  // NOLINT: implicit like a literal
  MetadataValue(const char* text) : storage_(std::string(text)) {}  // NOLINT
  MetadataValue(std::string_view text) : storage_(std::string(text)) {}  // NOLINT
  MetadataValue(Metadata dictionary);                                     // NOLINT
  MetadataValue(std::vector<MetadataValue> array);                        // NOLINT

  // A value that is not text but can describe itself.
  [[nodiscard]] static MetadataValue stringConvertible(std::shared_ptr<const CustomStringConvertible> value);
  // Numbers (through std::to_string) and types with a description() member.
  template <typename T>
    requires(std::is_arithmetic_v<T> || requires(const T& value) {
      { value.description() } -> std::convertible_to<std::string>;
    })
  [[nodiscard]] static MetadataValue convertible(T value);

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(storage_.index()); }
  // The payload of the matching kind, null for any other kind.
  [[nodiscard]] const std::string* string() const { return std::get_if<std::string>(&storage_); }
  [[nodiscard]] const CustomStringConvertible* stringConvertible() const;
  [[nodiscard]] const Metadata* dictionary() const;
  [[nodiscard]] const std::vector<MetadataValue>* array() const;

  // The text itself, the value's description, or the bracketed form of a map or list with
  // texts quoted: ["a", "b"], ["key": "value"].
  [[nodiscard]] std::string description() const;

  // Texts, maps and lists by content; string-convertible values by description.
  friend bool operator==(const MetadataValue& left, const MetadataValue& right);

 private:
  std::variant<std::string, std::shared_ptr<const CustomStringConvertible>, std::shared_ptr<const Metadata>,
               std::shared_ptr<const std::vector<MetadataValue>>>
      storage_;
};

inline MetadataValue::MetadataValue(Metadata dictionary)
    : storage_(std::make_shared<const Metadata>(std::move(dictionary))) {}

inline MetadataValue::MetadataValue(std::vector<MetadataValue> array)
    : storage_(std::make_shared<const std::vector<MetadataValue>>(std::move(array))) {}

inline MetadataValue MetadataValue::stringConvertible(std::shared_ptr<const CustomStringConvertible> value) {
  MetadataValue result{std::string()};
  result.storage_ = std::move(value);
  return result;
}

template <typename T>
  requires(std::is_arithmetic_v<T> || requires(const T& value) {
    { value.description() } -> std::convertible_to<std::string>;
  })
MetadataValue MetadataValue::convertible(T value) {
  struct Holder final : CustomStringConvertible {
    explicit Holder(T held) : value(std::move(held)) {}
    [[nodiscard]] std::string description() const override {
      if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
      } else if constexpr (std::is_arithmetic_v<T>) {
        return std::to_string(value);
      } else {
        return std::string(value.description());
      }
    }
    T value;
  };
  return stringConvertible(std::make_shared<const Holder>(std::move(value)));
}

inline const CustomStringConvertible* MetadataValue::stringConvertible() const {
  const auto* value = std::get_if<std::shared_ptr<const CustomStringConvertible>>(&storage_);
  return value ? value->get() : nullptr;
}

inline const Metadata* MetadataValue::dictionary() const {
  const auto* value = std::get_if<std::shared_ptr<const Metadata>>(&storage_);
  return value ? value->get() : nullptr;
}

inline const std::vector<MetadataValue>* MetadataValue::array() const {
  const auto* value = std::get_if<std::shared_ptr<const std::vector<MetadataValue>>>(&storage_);
  return value ? value->get() : nullptr;
}

// A handler's own metadata, one key at a time: the value under `key`, if any; and storing a
// value under `key` (none removes it). LogHandlerBase keeps its metadata this way.
[[nodiscard]] std::optional<MetadataValue> metadataValue(const Metadata& metadata, std::string_view key);
void setMetadataValue(Metadata& metadata, std::string_view key, std::optional<MetadataValue> value);

}  // namespace platform::logging
