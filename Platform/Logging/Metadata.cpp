/*
 * Formats and compares metadata values, and reads and writes single keys of a map. description()
 * recurses through nested maps and lists, quoting only text values; equality compares kinds first,
 * then content.
 */
#include "Logging/Metadata.hpp"

namespace platform::logging {

namespace {

std::string quotedDescription(const MetadataValue& value) {
  std::string text = value.description();
  // Example: a list of "a" and convertible(1) describes as ["a", 1].
  return value.kind() == MetadataValue::Kind::string ? "\"" + text + "\"" : text;
}

}  // namespace

std::string MetadataValue::description() const {
  switch (kind()) {
    case Kind::string: return *string();
    case Kind::stringConvertible: return stringConvertible()->description();
    case Kind::dictionary: {
      // Only an empty map gets "[:]"; an empty list gives "[]".
      if (dictionary()->empty()) return "[:]";
      std::string text = "[";
      for (const auto& [key, value] : *dictionary()) {
        // text is just "[" before the first entry, so only later entries get a separator.
        if (text.size() > 1) text += ", ";
        text += "\"" + key + "\": " + quotedDescription(value);
      }
      return text + "]";
    }
    case Kind::array: {
      std::string text = "[";
      for (const auto& value : *array()) {
        if (text.size() > 1) text += ", ";
        text += quotedDescription(value);
      }
      return text + "]";
    }
  }
  return {};
}

bool operator==(const MetadataValue& left, const MetadataValue& right) {
  // String "1" and convertible(1) differ in kind, so they compare unequal although both describe
  // as 1.
  if (left.kind() != right.kind()) return false;
  switch (left.kind()) {
    case MetadataValue::Kind::string: return *left.string() == *right.string();
    case MetadataValue::Kind::stringConvertible: return left.description() == right.description();
    case MetadataValue::Kind::dictionary: return *left.dictionary() == *right.dictionary();
    case MetadataValue::Kind::array: return *left.array() == *right.array();
  }
  return false;
}

std::optional<MetadataValue> metadataValue(const Metadata& metadata, std::string_view key) {
  // The transparent std::less<> lets find take the view with no temporary string.
  const auto found = metadata.find(key);
  return found == metadata.end() ? std::nullopt : std::optional(found->second);
}

void setMetadataValue(Metadata& metadata, std::string_view key, std::optional<MetadataValue> value) {
  // An absent value on a missing key changes nothing.
  if (value) {
    metadata.insert_or_assign(std::string(key), std::move(*value));
  } else if (const auto found = metadata.find(key); found != metadata.end()) {
    metadata.erase(found);
  }
}

}  // namespace platform::logging
