#include "Reflection/Reflection.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <unordered_map>

#include "Core/TypeName.hpp"

namespace platform {

namespace {

template <typename Floating>
std::string formatShortest(Floating value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // Like the platform, a whole number keeps its fraction mark: 1.0, not 1.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

bool isPositionLabel(const std::optional<std::string>& label) {
  return !label || (!label->empty() && label->front() == '.');
}

std::string tupleText(const std::vector<Mirror::Child>& children) {
  std::string text = "(";
  for (std::size_t index = 0; index < children.size(); ++index) {
    if (index > 0) text += ", ";
    if (!isPositionLabel(children[index].label)) text += *children[index].label + ": ";
    text += children[index].value.debugText();
  }
  return text + ")";
}

std::string countText(std::size_t count, std::string_view singular, std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

// Numbers objects in the order they are first met, so a repeated object can be named.
class DumpWriter {
 public:
  std::string text;

  void write(const AnyValue& value, const std::optional<std::string>& label, std::size_t indent) {
    const std::string head = std::string(indent, ' ');
    const std::string labelText = label ? *label + ": " : std::string();
    std::optional<std::size_t> objectNumber;
    if (const void* identity = value.objectIdentity()) {
      const auto [entry, isNew] = objectNumbers_.try_emplace(identity, objectNumbers_.size());
      if (!isNew) {
        text += head + "- " + labelText + value.typeName() + " #" + std::to_string(entry->second) + "\n";
        return;
      }
      objectNumber = entry->second;
    }
    const Mirror mirror = value.mirror();
    const auto& children = mirror.children();
    text += head + (children.empty() ? "- " : "▿ ") + labelText + summary(value, mirror, objectNumber) + "\n";
    for (const auto& child : children) write(child.value, child.label, indent + 2);
  }

 private:
  static std::string summary(const AnyValue& value, const Mirror& mirror, std::optional<std::size_t> objectNumber) {
    const std::size_t count = mirror.children().size();
    if (!mirror.displayStyle()) return count == 0 ? value.debugText() : value.typeName();
    switch (*mirror.displayStyle()) {
      case DisplayStyle::collection:
        return countText(count, "element", "elements");
      case DisplayStyle::set:
        return countText(count, "member", "members");
      case DisplayStyle::dictionary:
        return countText(count, "key/value pair", "key/value pairs");
      case DisplayStyle::tuple:
      {
        std::string text = "(";
        text += countText(count, "element", "elements");
        return text + ")";
      }
      case DisplayStyle::optional:
        return value.debugText();
      case DisplayStyle::enumeration:
        return value.typeName() + "." + value.enumCaseName().value_or(value.defaultText());
      case DisplayStyle::classInstance:
        return value.typeName() + (objectNumber ? " #" + std::to_string(*objectNumber) : std::string());
      case DisplayStyle::structure:
        return value.typeName();
    }
    return value.typeName();
  }

  std::unordered_map<const void*, std::size_t> objectNumbers_;
};

}  // namespace

std::string_view displayStyleName(DisplayStyle style) {
  switch (style) {
    case DisplayStyle::structure: return "struct";
    case DisplayStyle::classInstance: return "class";
    case DisplayStyle::enumeration: return "enum";
    case DisplayStyle::tuple: return "tuple";
    case DisplayStyle::optional: return "optional";
    case DisplayStyle::collection: return "collection";
    case DisplayStyle::dictionary: return "dictionary";
    case DisplayStyle::set: return "set";
  }
  return "";
}

std::string AnyValue::typeName() const { return model_->reflectedTypeName(object_.get()); }

std::string AnyValue::defaultText() const {
  if (auto text = description()) return *text;
  if (auto text = debugDescription()) return *text;
  return detail::adHocText(*this);
}

std::string AnyValue::debugText() const {
  if (auto text = debugDescription()) return *text;
  if (auto text = description()) return *text;
  return detail::adHocText(*this);
}

std::string AnyValue::dump() const {
  DumpWriter writer;
  writer.write(*this, std::nullopt, 0);
  return std::move(writer.text);
}

namespace detail {

std::string typeNameOf(const std::type_info& type) { return platform::typeName(type); }

std::string formatFloatingPoint(double value) { return formatShortest(value); }

std::string positionLabel(std::size_t position) {
  std::string label = ".";
  label += std::to_string(position);
  return label;
}
std::string formatFloatingPoint(float value) { return formatShortest(value); }

std::string dateDescription(double timeIntervalSince1970) {
  const auto seconds = static_cast<std::time_t>(std::floor(timeIntervalSince1970));
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return formatShortest(timeIntervalSince1970);
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return std::string(buffer, length);
}

std::string quotedDebugText(std::string_view text) {
  std::string quoted = "\"";
  for (const char character : text) {
    switch (character) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\0': quoted += "\\0"; break;
      default: quoted += character;
    }
  }
  return quoted + "\"";
}

std::string collectionText(const std::vector<Mirror::Child>& children, std::string_view empty) {
  if (children.empty()) return std::string(empty);
  std::string text = "[";
  for (std::size_t index = 0; index < children.size(); ++index) {
    if (index > 0) text += ", ";
    text += children[index].value.debugText();
  }
  return text + "]";
}

std::string dictionaryText(const std::vector<Mirror::Child>& children) {
  if (children.empty()) return "[:]";
  std::string text = "[";
  for (std::size_t index = 0; index < children.size(); ++index) {
    if (index > 0) text += ", ";
    const Mirror entry = children[index].value.mirror();
    const auto& parts = entry.children();
    if (parts.size() >= 2) {
      text += parts[0].value.debugText() + ": " + parts[1].value.debugText();
    } else {
      text += children[index].value.debugText();
    }
  }
  return text + "]";
}

std::string adHocText(const AnyValue& value) {
  const Mirror mirror = value.mirror();
  const auto& children = mirror.children();
  if (!mirror.displayStyle()) return value.typeName();
  switch (*mirror.displayStyle()) {
    case DisplayStyle::enumeration: {
      std::string name = value.enumCaseName().value_or(value.typeName());
      if (children.empty()) return name;
      const AnyValue& payload = children.front().value;
      const Mirror payloadMirror = payload.mirror();
      if (payloadMirror.displayStyle() == DisplayStyle::tuple) return name + tupleText(payloadMirror.children());
      return name + "(" + payload.debugText() + ")";
    }
    case DisplayStyle::tuple:
      return tupleText(children);
    case DisplayStyle::structure: {
      std::string text = value.typeName() + "(";
      for (std::size_t index = 0; index < children.size(); ++index) {
        if (index > 0) text += ", ";
        text += children[index].label.value_or("-") + ": " + children[index].value.debugText();
      }
      return text + ")";
    }
    case DisplayStyle::optional:
      return children.empty() ? "nil" : "Optional(" + children.front().value.debugText() + ")";
    case DisplayStyle::collection:
    case DisplayStyle::set:
      return collectionText(children, "[]");
    case DisplayStyle::dictionary:
      return dictionaryText(children);
    case DisplayStyle::classInstance:
      return value.typeName();
  }
  return value.typeName();
}

}  // namespace detail
}  // namespace platform
