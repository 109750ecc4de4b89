/*
 * Produces the texts of reflected values. It formats floating-point numbers in their shortest
 * form, builds default and debug texts from mirrors, writes structural dumps and formats dates. It
 * also finds an interface base in an object's dynamic type. defaultText and debugText try
 * description and debugDescription in opposite orders. Both fall back to adHocText, which walks
 * the mirror and takes each child's debugText, so nested texts come out quoted. DumpWriter
 * recurses through mirrors and numbers each shared object when first met, so a later meeting is
 * written as a reference instead of being expanded.
 */
#include "Reflection/Reflection.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <cmath>
#include <ctime>
#include <unordered_map>

#include "Core/TypeName.hpp"

namespace platform {

namespace detail {

const void* adoptedInterface(const TypeModel::DynamicObject& object, const std::type_info& interface) {
  if (object.address == nullptr) return nullptr;
  // The upcast a handler for a base-class pointer does when it catches a pointer to the
  // complete object: found only where the interface is a public, unambiguous base.
  void* address = const_cast<void*>(object.address);
  // Uses the Itanium C++ ABI's type info: __do_upcast moves `address` to the base subobject in
  // place and reports whether the base was found.
  return object.type->__do_upcast(static_cast<const abi::__class_type_info*>(&interface), &address) ? address : nullptr;
}

}  // namespace detail

namespace {

// Every power up to 10^22 is an exact double, which the division test below relies on.
constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The shortest decimal digits × 10^exponent that read back as `magnitude` (positive, finite),
// found directly for the values most texts hold: an integer below 2^51 once scaled by at most
// 22 decimal places (10^22 is the last exact power). Otherwise absent, and std::to_chars does
// the full search.
//
// Why it is the shortest: below 2^51 the scaled value's ulp is at most 1/4 and `magnitude`'s
// half-ulp, scaled, is smaller still, so a decimal of n places that reads back as `magnitude`
// is an integer within 3/8 of the scaled value: the nearest integer is the only candidate, and
// so also the closest. Dividing two exact doubles rounds as reading the decimal does, so the
// comparison is the round trip itself. The fewest places that round-trip give the fewest digits.
struct ShortDecimal {
  std::uint64_t digits;
  int exponent;
};
// For 0.1: zero places gives 0, which fails; one place scales to 1.0 and 1/10 == 0.1, so the
// result is 1 × 10^-1. For 1500: zero places matches, and trailing zeros are moved into the
// exponent, giving 15 × 10^2.
std::optional<ShortDecimal> shortDecimal(double magnitude) {
  for (int places = 0; places < static_cast<int>(std::size(powersOfTen)); ++places) {
    const double scaled = magnitude * powersOfTen[places];
    // Magnitudes that reach 2^51 at some scale fall back to std::to_chars.
    if (scaled >= 0x1p51) return std::nullopt;
    const auto nearest = static_cast<std::uint64_t>(scaled + 0.5);  // exact: scaled has ulp <= 0.25
    if (static_cast<double>(nearest) / powersOfTen[places] == magnitude) {
      ShortDecimal decimal{nearest, -places};
      while (decimal.digits % 10 == 0) {
        decimal.digits /= 10;
        ++decimal.exponent;
      }
      return decimal;
    }
  }
  return std::nullopt;
}

// digits × 10^exponent as std::to_chars writes the shortest form: fixed notation unless the
// scientific one is shorter. A short decimal lies between 1e-22 and 2^51, so its scientific
// exponent has two digits.
std::size_t writeDecimal(const ShortDecimal& decimal, char* out) {
  char digits[20];
  const auto digitsEnd = std::to_chars(digits, digits + sizeof digits, decimal.digits).ptr;
  const int count = static_cast<int>(digitsEnd - digits);
  const int scientificExponent = decimal.exponent + count - 1;
  const int fixedLength = decimal.exponent >= 0 ? count + decimal.exponent
                          : scientificExponent >= 0 ? count + 1
                                                    : count + 1 - scientificExponent;
  // The mantissa digits, a point when there is more than one digit, then 'e', the sign and two
  // exponent digits.
  const int scientificLength = count + (count > 1 ? 1 : 0) + 4;
  char* cursor = out;
  if (fixedLength <= scientificLength) {
    if (decimal.exponent >= 0) {
      cursor = std::copy(digits, digitsEnd, cursor);
      cursor = std::fill_n(cursor, decimal.exponent, '0');
    } else if (scientificExponent >= 0) {
      // Here the decimal point falls inside the digits: the integer part, the point, then the
      // rest.
      cursor = std::copy(digits, digits + scientificExponent + 1, cursor);
      *cursor++ = '.';
      cursor = std::copy(digits + scientificExponent + 1, digitsEnd, cursor);
    } else {
      *cursor++ = '0';
      *cursor++ = '.';
      // A value below 1 gets zeros between the point and its first digit: 1 × 10^-3 gives "0.001".
      cursor = std::fill_n(cursor, -scientificExponent - 1, '0');
      cursor = std::copy(digits, digitsEnd, cursor);
    }
  } else {
    *cursor++ = digits[0];
    if (count > 1) {
      *cursor++ = '.';
      cursor = std::copy(digits + 1, digitsEnd, cursor);
    }
    *cursor++ = 'e';
    *cursor++ = scientificExponent < 0 ? '-' : '+';
    const int exponentDigits = std::abs(scientificExponent);
    *cursor++ = static_cast<char>('0' + exponentDigits / 10);
    *cursor++ = static_cast<char>('0' + exponentDigits % 10);
  }
  return static_cast<std::size_t>(cursor - out);
}

template <typename Floating>
std::string formatShortest(Floating value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  char* end = nullptr;
  std::optional<ShortDecimal> decimal;
  // Only doubles take the direct path; floats always go through std::to_chars.
  if constexpr (std::same_as<Floating, double>) {
    // Zero is excluded because shortDecimal needs a positive magnitude; to_chars writes it, and
    // ".0" is appended below.
    if (value != 0) decimal = shortDecimal(std::fabs(value));
  }
  if (decimal) {
    char* start = buffer;
    if (value < 0) *start++ = '-';
    end = start + writeDecimal(*decimal, start);
  } else {
    end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  }
  // Like the platform, a whole number keeps its fraction mark: 1.0, not 1.
  const bool whole = std::find_if(buffer, end, [](char character) { return character == '.' || character == 'e'; }) == end;
  std::string text;
  text.reserve(static_cast<std::size_t>(end - buffer) + 2);
  text.append(buffer, end);
  if (whole) text += ".0";
  return text;
}

// An absent label, or one beginning with '.', is a position such as ".0" and is not shown.
bool isPositionLabel(const std::optional<std::string>& label) {
  return !label || (!label->empty() && label->front() == '.');
}

// Children (".0", 1) and ("x", 2) give "(1, x: 2)".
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
      // The map's size before insertion becomes the number, so objects are numbered 0, 1, 2, ...
      // as met.
      const auto [entry, isNew] = objectNumbers_.try_emplace(identity, objectNumbers_.size());
      if (!isNew) {
        text += head + "- " + labelText + value.typeName() + " #" + std::to_string(entry->second) + "\n";
        return;
      }
      objectNumber = entry->second;
    }
    const Mirror mirror = value.mirror();
    const auto& children = mirror.children();
    // Values with children get "▿ "; their children follow indented by two more blanks.
    text += head + (children.empty() ? "- " : "▿ ") + labelText + summary(value, mirror, objectNumber) + "\n";
    for (const auto& child : children) write(child.value, child.label, indent + 2);
  }

 private:
  static std::string summary(const AnyValue& value, const Mirror& mirror, std::optional<std::size_t> objectNumber) {
    const std::size_t count = mirror.children().size();
    // Without a display style, a leaf shows its debug text and a value with children shows only
    // its type name.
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
        // An enum is shown as "Type.case", with the default text when no case name is known.
        return value.typeName() + "." + value.enumCaseName().value_or(value.defaultText());
      case DisplayStyle::classInstance:
        return value.typeName() + (objectNumber ? " #" + std::to_string(*objectNumber) : std::string());
      case DisplayStyle::structure:
        return value.typeName();
    }
    // Reached only for a style value outside the listed enumerators.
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

// Prefers description, then debugDescription; debugText below uses the opposite order.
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

// A fresh writer per dump, so object numbers start at 0 each time.
std::string AnyValue::dump() const {
  DumpWriter writer;
  writer.write(*this, std::nullopt, 0);
  return std::move(writer.text);
}

namespace detail {

std::string typeNameOf(const std::type_info& type) { return platform::typeName(type); }

std::string formatFloatingPoint(double value) { return formatShortest(value); }

// The label starts with '.', and the position's digits follow it: 12 gives ".12".
std::string positionLabel(std::size_t position) {
  char label[24] = {'.'};
  return std::string(label, std::to_chars(label + 1, label + sizeof label, position).ptr);
}
std::string formatFloatingPoint(float value) { return formatShortest(value); }

std::string dateDescription(double timeIntervalSince1970) {
  // Rounds towards the earlier second, so -0.5 becomes -1, written as 1969-12-31 23:59:59 +0000.
  const auto seconds = static_cast<std::time_t>(std::floor(timeIntervalSince1970));
  std::tm utc{};
  // A time gmtime_r cannot convert is written as a plain number instead.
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
  // An empty sequence gives the caller's text unchanged.
  if (children.empty()) return std::string(empty);
  std::string text = "[";
  for (std::size_t index = 0; index < children.size(); ++index) {
    if (index > 0) text += ", ";
    text += children[index].value.debugText();
  }
  return text + "]";
}

std::string dictionaryText(const std::vector<Mirror::Child>& children) {
  // Each entry's mirror carries key and value as its first two children; an entry without them is
  // shown by its own debug text.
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
      // A case with one payload gives "name(payload)"; a tuple payload is spread, so a payload of
      // (1, 2) gives "name(1, 2)".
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
        // An unlabelled member is shown with "-" as its label, as in "Point(x: 1, -: 2)".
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
