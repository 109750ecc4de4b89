/*
 * Implements the coding layer: errors that render themselves as fixed text, encoding containers
 * that write into a Value tree, decoding containers that read from one, and codings for built-in
 * types. Each container carries a coding path of keys, and every error it throws reports that
 * path. A keyed encoding container keeps its root plus the list of keys down to its level, and it
 * re-walks that list on each write, so it holds no pointer into the tree across writes. Decoders
 * throw DecodingError whenever a value has the wrong shape or kind. Top-level parse turns a failed
 * plist::decode into dataCorrupted with an empty path.
 */
#include "PropertyList/Coding.hpp"

#include <cmath>
#include <sstream>

#include "PropertyList/Codec.hpp"

namespace platform::plist {

namespace {

// No escaping is done, so a key a"b prints as "a"b".
std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A "$null" string counts as absent and gives valueNotFound. Any other wrong kind gives
// typeMismatch, worded with kindDescription.
[[noreturn]] void throwMismatch(const Decoder& decoder, const Value& found, std::string_view typeName) {
  if (detail::isNull(found)) {
    throw DecodingError::valueNotFound(std::string(typeName), decoder.codingPath(),
                                       "Expected " + std::string(typeName) + " value but found null instead.");
  }
  throw DecodingError::typeMismatch(
      std::string(typeName), decoder.codingPath(),
      "Expected to decode " + std::string(typeName) + " but found " + detail::kindDescription(found) + " instead.");
}

[[noreturn]] void throwOutOfRange(const Decoder& decoder, const std::string& number, std::string_view typeName) {
  throw DecodingError::dataCorrupted(decoder.codingPath(), "Parsed property list number <" + number +
                                                                "> does not fit in " + std::string(typeName) + ".");
}

std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

// For the path {"a", "b"} this gives ["a", "b"], and for an empty path it gives [].
std::string describe(const CodingPath& path) {
  std::string text = "[";
  for (std::size_t index = 0; index < path.size(); ++index) {
    if (index > 0) text += ", ";
    text += inQuotes(path[index]);
  }
  return text + "]";
}

// ---- errors -----------------------------------------------------------------------------

DecodingError DecodingError::typeMismatch(std::string type, CodingPath path, std::string debugDescription) {
  return DecodingError(Kind::typeMismatch, std::move(type), std::move(path), std::move(debugDescription));
}
DecodingError DecodingError::valueNotFound(std::string type, CodingPath path, std::string debugDescription) {
  return DecodingError(Kind::valueNotFound, std::move(type), std::move(path), std::move(debugDescription));
}
DecodingError DecodingError::keyNotFound(std::string key, CodingPath path, std::string debugDescription) {
  return DecodingError(Kind::keyNotFound, std::move(key), std::move(path), std::move(debugDescription));
}
DecodingError DecodingError::dataCorrupted(CodingPath path, std::string debugDescription) {
  return DecodingError(Kind::dataCorrupted, {}, std::move(path), std::move(debugDescription));
}

long DecodingError::code() const {
  // Missing keys and missing values share one code, and every other kind shares the other.
  // errorDescription chooses its text by this code.
  return kind_ == Kind::keyNotFound || kind_ == Kind::valueNotFound ? 4865 : 4864;
}

// Only keyNotFound quotes its subject, because that subject is a key rather than a type name.
// dataCorrupted has no subject.
std::string DecodingError::description() const {
  const std::string context =
      "Context(codingPath: " + describe(codingPath_) + ", debugDescription: " + inQuotes(debugDescription_) + ")";
  switch (kind_) {
    case Kind::typeMismatch:
      return "typeMismatch(" + subject_ + ", " + context + ")";
    case Kind::valueNotFound:
      return "valueNotFound(" + subject_ + ", " + context + ")";
    case Kind::keyNotFound:
      return "keyNotFound(" + inQuotes(subject_) + ", " + context + ")";
    case Kind::dataCorrupted:
      break;
  }
  return "dataCorrupted(" + context + ")";
}

std::optional<std::string> DecodingError::errorDescription() const {
  if (code() == 4865) return "The data couldn\u2019t be read because it is missing.";
  return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
}

EncodingError EncodingError::invalidValue(std::string type, CodingPath path, std::string debugDescription) {
  return EncodingError(std::move(type), std::move(path), std::move(debugDescription));
}

std::string EncodingError::description() const {
  return "invalidValue(" + type_ + ", Context(codingPath: " + describe(codingPath_) +
         ", debugDescription: " + inQuotes(debugDescription_) + "))";
}

std::optional<std::string> EncodingError::errorDescription() const {
  return "The data couldn\u2019t be written because it isn\u2019t in the correct format.";
}

// ---- containers -------------------------------------------------------------------------

namespace detail {

// Returns a copy with the key added and leaves the caller's path unchanged, so sibling containers
// keep their own paths.
CodingPath appended(const CodingPath& path, std::string_view key) {
  CodingPath result;
  result.reserve(path.size() + 1);
  result = path;
  result.emplace_back(key);
  return result;
}

// Any alternative that is not named in the branches above is described as a UID.
std::string kindDescription(const Value& value) {
  return std::visit(
      [](const auto& content) -> std::string {
        using T = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<T, bool>) {
          return "a boolean";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                             std::is_same_v<T, double>) {
          return "a number";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "a string";
        } else if constexpr (std::is_same_v<T, Data>) {
          return "data";
        } else if constexpr (std::is_same_v<T, Date>) {
          return "a date";
        } else if constexpr (std::is_same_v<T, Array>) {
          return "an array";
        } else if constexpr (std::is_same_v<T, Dictionary>) {
          return "a dictionary";
        } else {
          return "a UID";
        }
      },
      value.storage());
}

// A stored string with exactly the text "$null" reads as null, so Coding<std::string> rejects it
// even though it is a string.
bool isNull(const Value& value) {
  const auto* text = value.get<std::string>();
  return text != nullptr && *text == "$null";
}

// Accepts an int64 within [lowest, highest], or a real that is integral and in range. An unsigned
// 64-bit alternative is always reported out of range, whatever its value.
std::int64_t decodeSigned(const Decoder& decoder, std::int64_t lowest, std::int64_t highest,
                          std::string_view typeName) {
  const Value& value = decoder.singleValueContainer().primitive();
  if (const auto* integer = value.get<std::int64_t>()) {
    if (*integer < lowest || *integer > highest) throwOutOfRange(decoder, std::to_string(*integer), typeName);
    return *integer;
  }
  if (const auto* large = value.get<std::uint64_t>()) throwOutOfRange(decoder, std::to_string(*large), typeName);
  if (const auto* real = value.get<double>()) {
    // A real with an integral value in range is that integer, as the platform's number is.
    // -lowest is highest + 1, exactly representable where highest is not.
    if (std::trunc(*real) != *real || *real < static_cast<double>(lowest) || *real >= -static_cast<double>(lowest)) {
      throwOutOfRange(decoder, numberText(*real), typeName);
    }
    // The cast is exact, because the value was just shown to be integral and within range.
    return static_cast<std::int64_t>(*real);
  }
  throwMismatch(decoder, value, typeName);
}

// A negative int64 is rejected whatever the target type; for example, -1 read as UInt8 throws with
// the text "-1".
std::uint64_t decodeUnsigned(const Decoder& decoder, std::uint64_t highest, std::string_view typeName) {
  const Value& value = decoder.singleValueContainer().primitive();
  if (const auto* integer = value.get<std::int64_t>()) {
    if (*integer < 0 || static_cast<std::uint64_t>(*integer) > highest) {
      throwOutOfRange(decoder, std::to_string(*integer), typeName);
    }
    return static_cast<std::uint64_t>(*integer);
  }
  if (const auto* large = value.get<std::uint64_t>()) {
    if (*large > highest) throwOutOfRange(decoder, std::to_string(*large), typeName);
    return *large;
  }
  if (const auto* real = value.get<double>()) {
    // 2^64 is the first real beyond every 64-bit unsigned value.
    if (std::trunc(*real) != *real || *real < 0 || *real >= 18446744073709551616.0 ||
        static_cast<std::uint64_t>(*real) > highest) {
      throwOutOfRange(decoder, numberText(*real), typeName);
    }
    return static_cast<std::uint64_t>(*real);
  }
  throwMismatch(decoder, value, typeName);
}

// Integers convert to the nearest double, which may round: 2^53+1 becomes 2^53. Booleans and every
// other kind are mismatches.
double decodeReal(const Decoder& decoder, std::string_view typeName) {
  const Value& value = decoder.singleValueContainer().primitive();
  if (const auto* real = value.get<double>()) return *real;
  if (const auto* integer = value.get<std::int64_t>()) return static_cast<double>(*integer);
  if (const auto* large = value.get<std::uint64_t>()) return static_cast<double>(*large);
  throwMismatch(decoder, value, typeName);
}

}  // namespace detail

KeyedEncodingContainer Encoder::container() {
  // Keeps an existing dictionary, so repeated calls add to the same one. Any other value is
  // replaced by an empty dictionary.
  if (!target_->is<Dictionary>()) *target_ = Value(Dictionary{});
  return KeyedEncodingContainer(*target_, {}, path_);
}

SingleValueEncodingContainer Encoder::singleValueContainer() { return SingleValueEncodingContainer(*target_, path_); }

KeyedEncodingContainer KeyedEncodingContainer::nestedContainer(std::string_view key) {
  // Replaces whatever was stored at this key with a fresh dictionary, so asking twice for the same
  // key discards what the first container wrote.
  dictionary().insert_or_assign(key, Value(Dictionary{}));
  auto nesting = nesting_;
  nesting.emplace_back(key);
  return KeyedEncodingContainer(*root_, std::move(nesting), detail::appended(path_, key));
}

Dictionary& KeyedEncodingContainer::dictionary() {
  // A level whose value another write replaced becomes a dictionary again, as a new one would.
  const auto asDictionary = [](Value& value) -> Dictionary& {
    if (auto* dictionary = value.get<Dictionary>()) return *dictionary;
    return value.emplace<Dictionary>();
  };
  Dictionary* dictionary = &asDictionary(*root_);
  // try_emplace creates a missing level, and asDictionary turns a non-dictionary level into an
  // empty dictionary before descending.
  for (const auto& key : nesting_) dictionary = &asDictionary(dictionary->try_emplace(key).first->second);
  return *dictionary;
}

// Checks run in order: a dictionary succeeds, a "$null" string gives valueNotFound, and anything
// else gives typeMismatch.
KeyedDecodingContainer Decoder::container() const {
  if (const auto* dictionary = value_->get<Dictionary>()) return KeyedDecodingContainer(*dictionary, path_);
  if (detail::isNull(*value_)) {
    throw DecodingError::valueNotFound("KeyedDecodingContainer", path_,
                                       "Cannot get keyed decoding container -- found null value instead.");
  }
  throw DecodingError::typeMismatch("Dictionary<String, Any>", path_,
                                    "Expected to decode Dictionary<String, Any> but found " +
                                        detail::kindDescription(*value_) + " instead.");
}

SingleValueDecodingContainer Decoder::singleValueContainer() const { return SingleValueDecodingContainer(*value_, path_); }

std::vector<std::string> KeyedDecodingContainer::allKeys() const {
  std::vector<std::string> keys;
  // Keys come out in the dictionary's own iteration order.
  keys.reserve(dictionary_->size());
  for (const auto& [key, value] : *dictionary_) keys.push_back(key);
  return keys;
}

const Value& KeyedDecodingContainer::entry(std::string_view key) const {
  const auto found = dictionary_->find(key);
  if (found == dictionary_->end()) {
    // The error carries this container's path, not one extended by the missing key.
    throw DecodingError::keyNotFound(std::string(key), path_,
                                     "No value associated with key " + inQuotes(key) + ".");
  }
  return found->second;
}

KeyedDecodingContainer KeyedDecodingContainer::nestedContainer(std::string_view key) const {
  const Value& value = entry(key);
  // The path is extended by the key, so errors about the nested value name where it sits.
  const CodingPath path = detail::appended(path_, key);
  if (const auto* dictionary = value.get<Dictionary>()) return KeyedDecodingContainer(*dictionary, path);
  throw DecodingError::typeMismatch("Dictionary<String, Any>", path,
                                    "Expected to decode Dictionary<String, Any> but found " +
                                        detail::kindDescription(value) + " instead.");
}

// ---- built-in codings -------------------------------------------------------------------

void Coding<bool>::encode(Encoder& encoder, bool value) { encoder.singleValueContainer().encodePrimitive(Value(value)); }

bool Coding<bool>::decode(const Decoder& decoder) {
  const Value& value = decoder.singleValueContainer().primitive();
  // No number converts to a Bool; only a stored boolean is accepted.
  if (const auto* boolean = value.get<bool>()) return *boolean;
  throwMismatch(decoder, value, "Bool");
}

void Coding<std::string>::encode(Encoder& encoder, const std::string& value) {
  encoder.singleValueContainer().encodePrimitive(Value(value));
}

std::string Coding<std::string>::decode(const Decoder& decoder) {
  const Value& value = decoder.singleValueContainer().primitive();
  // A "$null" string is rejected here and reported by throwMismatch as valueNotFound rather than
  // returned as text.
  if (detail::isNull(value)) throwMismatch(decoder, value, "String");
  if (const auto* text = value.get<std::string>()) return *text;
  throwMismatch(decoder, value, "String");
}

void Coding<Data>::encode(Encoder& encoder, const Data& value) {
  encoder.singleValueContainer().encodePrimitive(Value(value));
}

Data Coding<Data>::decode(const Decoder& decoder) {
  const Value& value = decoder.singleValueContainer().primitive();
  if (const auto* data = value.get<Data>()) return *data;
  throwMismatch(decoder, value, "Data");
}

void Coding<Date>::encode(Encoder& encoder, const Date& value) {
  encoder.singleValueContainer().encodePrimitive(Value(value));
}

Date Coding<Date>::decode(const Decoder& decoder) {
  const Value& value = decoder.singleValueContainer().primitive();
  if (const auto* date = value.get<Date>()) return *date;
  throwMismatch(decoder, value, "Date");
}

void Coding<Url>::encode(Encoder& encoder, const Url& value) {
  auto container = encoder.container();
  // A URL is written as a dictionary: "relative" is always present, and "base" appears only when a
  // base exists and is itself encoded as a nested URL.
  if (const Url* base = value.baseURL()) container.encode("base", *base);
  container.encode("relative", value.relativeString());
}

Url Coding<Url>::decode(const Decoder& decoder) {
  const auto container = decoder.container();
  // The base is decoded recursively when present. A string that Url::fromString rejects is
  // reported as dataCorrupted at this decoder's path.
  const auto base = container.decodeIfPresent<Url>("base");
  const auto relative = container.decode<std::string>("relative");
  auto url = Url::fromString(relative, base);
  if (!url) throw DecodingError::dataCorrupted(decoder.codingPath(), "Invalid URL string.");
  return std::move(*url);
}

// ---- top level --------------------------------------------------------------------------

std::vector<std::uint8_t> PropertyListEncoder::encodeBinary(const Value& value) { return plist::encodeBinary(value); }

Value PropertyListDecoder::parse(std::span<const std::uint8_t> bytes) {
  // The format is detected from the bytes, and any failure, whether malformed or over the decode
  // limits, becomes the same dataCorrupted error with an empty path.
  auto value = plist::decode(bytes);
  if (!value) throw DecodingError::dataCorrupted({}, "The given data was not a valid property list.");
  return std::move(*value);
}

}  // namespace platform::plist
