// Keyed coding of values to and from property lists, like the platform's Codable coders.
//
//   Coding<T>                  the one customisation point: a type opts in by specialising it
//                              next to its definition with
//                                static void encode(Encoder&, const T&);
//                                static T decode(const Decoder&);
//   Encoder, Decoder           what a type's coding sees: its coding path and its containers.
//   Keyed...Container          a dictionary being written or read, key by key.
//   SingleValue...Container    one primitive value.
//   PropertyListEncoder        a value to binary property-list data (the platform's default).
//   PropertyListDecoder        a value from binary or XML property-list data.
//   DecodingError              type mismatch, value not found, key not found, data corrupted;
//                              each with the coding path and a description.
//   EncodingError              invalid value.
//
// Built in: bool, every integer type (range-checked on decoding), float, double,
// std::string, Data, Date and Url (in the platform's keyed form of a URL: "relative" and,
// only when it has one, "base").
//
// Unlike a JSON library's to_json/from_json, decoding is strict as the platform's is: a
// Boolean is no integer, a string is no number, a number out of a type's range is corrupt.
// Encoders and decoders are cheap, short-lived and not shared between threads; the static
// helpers are safe from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Core/Error.hpp"
#include "PropertyList/Url.hpp"
#include "PropertyList/Value.hpp"

namespace platform::plist {

// The keys from the root to a value, outermost first.
using CodingPath = std::vector<std::string>;

// "[]" for the root, else the keys in brackets: ["alwaysUse", "_0"].
[[nodiscard]] std::string describe(const CodingPath& path);

class DecodingError : public Error {
 public:
  enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

  // `type` is the type that was asked for; `key` the key that was missing.
  [[nodiscard]] static DecodingError typeMismatch(std::string type, CodingPath path, std::string debugDescription);
  [[nodiscard]] static DecodingError valueNotFound(std::string type, CodingPath path, std::string debugDescription);
  [[nodiscard]] static DecodingError keyNotFound(std::string key, CodingPath path, std::string debugDescription);
  [[nodiscard]] static DecodingError dataCorrupted(CodingPath path, std::string debugDescription);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const CodingPath& codingPath() const { return codingPath_; }
  [[nodiscard]] const std::string& debugDescription() const { return debugDescription_; }
  // The expected type (type mismatch, value not found) or the missing key (key not found).
  [[nodiscard]] const std::string& subject() const { return subject_; }

  // The platform's bridging: the Cocoa domain, 4865 for a missing key or value, else 4864.
  [[nodiscard]] std::string domain() const override { return "NSCocoaErrorDomain"; }
  [[nodiscard]] long code() const override;
  [[nodiscard]] std::string description() const override;
  [[nodiscard]] std::optional<std::string> errorDescription() const override;

 private:
  DecodingError(Kind kind, std::string subject, CodingPath path, std::string debugDescription)
      : kind_(kind), subject_(std::move(subject)), codingPath_(std::move(path)),
        debugDescription_(std::move(debugDescription)) {}

  Kind kind_;
  std::string subject_;
  CodingPath codingPath_;
  std::string debugDescription_;
};

class EncodingError : public Error {
 public:
  [[nodiscard]] static EncodingError invalidValue(std::string type, CodingPath path, std::string debugDescription);

  [[nodiscard]] const CodingPath& codingPath() const { return codingPath_; }
  [[nodiscard]] const std::string& debugDescription() const { return debugDescription_; }

  [[nodiscard]] std::string domain() const override { return "NSCocoaErrorDomain"; }
  [[nodiscard]] long code() const override { return 4866; }
  [[nodiscard]] std::string description() const override;
  [[nodiscard]] std::optional<std::string> errorDescription() const override;

 private:
  EncodingError(std::string type, CodingPath path, std::string debugDescription)
      : type_(std::move(type)), codingPath_(std::move(path)), debugDescription_(std::move(debugDescription)) {}

  std::string type_;
  CodingPath codingPath_;
  std::string debugDescription_;
};

template <typename T>
struct Coding;

class Encoder;
class Decoder;

template <typename T>
concept Encodable = requires(Encoder& encoder, const T& value) { Coding<T>::encode(encoder, value); };
template <typename T>
concept Decodable = requires(const Decoder& decoder) {
  { Coding<T>::decode(decoder) } -> std::convertible_to<T>;
};

namespace detail {
[[nodiscard]] CodingPath appended(const CodingPath& path, std::string_view key);
// "a number", "a string", ...: what a mismatch found.
[[nodiscard]] std::string kindDescription(const Value& value);
// The platform writes an absent value as this string.
[[nodiscard]] bool isNull(const Value& value);
}  // namespace detail

class SingleValueEncodingContainer;
class KeyedEncodingContainer;

// Writes one value into the slot it was given.
class Encoder {
 public:
  Encoder(Value& target, CodingPath path) : target_(&target), path_(std::move(path)) {}

  [[nodiscard]] const CodingPath& codingPath() const { return path_; }
  // The slot as a dictionary; it becomes an empty one unless it already is a dictionary.
  [[nodiscard]] KeyedEncodingContainer container();
  [[nodiscard]] SingleValueEncodingContainer singleValueContainer();

 private:
  Value* target_;
  CodingPath path_;
};

// Writes into the dictionary of an encoder's slot, or one nested in it. A nested container
// finds its dictionary from that slot at each write, as writes to the containers around it
// move the dictionaries they hold.
class KeyedEncodingContainer {
 public:
  // `root` (made a dictionary unless it is one) and, under it, the dictionaries the keys of
  // `nesting` lead to; `root` outlives the container.
  KeyedEncodingContainer(Value& root, std::vector<std::string> nesting, CodingPath path)
      : root_(&root), nesting_(std::move(nesting)), path_(std::move(path)) {}

  [[nodiscard]] const CodingPath& codingPath() const { return path_; }

  // Writes the value under the key, replacing what the key held.
  template <Encodable T>
  void encode(std::string_view key, const T& value) {
    Value& slot = dictionary().insert_or_assign(key, Value(Dictionary{})).first->second;
    Encoder child(slot, detail::appended(path_, key));
    Coding<T>::encode(child, value);
  }
  // Writes nothing for an absent value.
  template <Encodable T>
  void encodeIfPresent(std::string_view key, const std::optional<T>& value) {
    if (value) encode(key, *value);
  }
  // A dictionary under the key, written in place.
  [[nodiscard]] KeyedEncodingContainer nestedContainer(std::string_view key);

 private:
  [[nodiscard]] Dictionary& dictionary();

  Value* root_;
  std::vector<std::string> nesting_;
  CodingPath path_;
};

class SingleValueEncodingContainer {
 public:
  SingleValueEncodingContainer(Value& target, CodingPath path) : target_(&target), path_(std::move(path)) {}

  [[nodiscard]] const CodingPath& codingPath() const { return path_; }
  // A property-list value as it stands: what the built-in codings write.
  void encodePrimitive(Value value) { *target_ = std::move(value); }
  template <Encodable T>
  void encode(const T& value) {
    Encoder encoder(*target_, path_);
    Coding<T>::encode(encoder, value);
  }

 private:
  Value* target_;
  CodingPath path_;
};

class SingleValueDecodingContainer;
class KeyedDecodingContainer;

// Reads one value; never changes it.
class Decoder {
 public:
  Decoder(const Value& value, CodingPath path) : value_(&value), path_(std::move(path)) {}

  [[nodiscard]] const CodingPath& codingPath() const { return path_; }
  // Fails with a type mismatch unless the value is a dictionary.
  [[nodiscard]] KeyedDecodingContainer container() const;
  [[nodiscard]] SingleValueDecodingContainer singleValueContainer() const;

 private:
  const Value* value_;
  CodingPath path_;
};

class KeyedDecodingContainer {
 public:
  KeyedDecodingContainer(const Dictionary& dictionary, CodingPath path)
      : dictionary_(&dictionary), path_(std::move(path)) {}

  [[nodiscard]] const CodingPath& codingPath() const { return path_; }
  // Every key of the dictionary, in sorted order; the caller keeps those it knows.
  [[nodiscard]] std::vector<std::string> allKeys() const;
  [[nodiscard]] bool contains(std::string_view key) const { return dictionary_->find(key) != dictionary_->end(); }

  // Fails with key not found when the key is missing, value not found when it holds the
  // platform's null, and with the value's own decoding errors.
  template <Decodable T>
  [[nodiscard]] T decode(std::string_view key) const {
    const Value& value = entry(key);
    const Decoder child(value, detail::appended(path_, key));
    return Coding<T>::decode(child);
  }
  // Absent when the key is missing or holds the platform's null; otherwise as decode.
  template <Decodable T>
  [[nodiscard]] std::optional<T> decodeIfPresent(std::string_view key) const {
    const auto found = dictionary_->find(key);
    if (found == dictionary_->end() || detail::isNull(found->second)) return std::nullopt;
    const Decoder child(found->second, detail::appended(path_, key));
    return Coding<T>::decode(child);
  }
  // The dictionary under the key: key not found when missing, type mismatch when no dictionary.
  [[nodiscard]] KeyedDecodingContainer nestedContainer(std::string_view key) const;

 private:
  [[nodiscard]] const Value& entry(std::string_view key) const;

  const Dictionary* dictionary_;
  CodingPath path_;
};

class SingleValueDecodingContainer {
 public:
  SingleValueDecodingContainer(const Value& value, CodingPath path) : value_(&value), path_(std::move(path)) {}

  [[nodiscard]] const CodingPath& codingPath() const { return path_; }
  [[nodiscard]] bool decodeNil() const { return detail::isNull(*value_); }
  // The property-list value as it stands, for the built-in codings.
  [[nodiscard]] const Value& primitive() const { return *value_; }
  template <Decodable T>
  [[nodiscard]] T decode() const {
    return Coding<T>::decode(Decoder(*value_, path_));
  }

 private:
  const Value* value_;
  CodingPath path_;
};

// ---- built-in codings -------------------------------------------------------------------

template <>
struct Coding<bool> {
  static void encode(Encoder& encoder, bool value);
  static bool decode(const Decoder& decoder);
};

namespace detail {
// Range-checked integer decoding for every integer type of at most 64 bits.
[[nodiscard]] std::int64_t decodeSigned(const Decoder& decoder, std::int64_t lowest, std::int64_t highest,
                                        std::string_view typeName);
[[nodiscard]] std::uint64_t decodeUnsigned(const Decoder& decoder, std::uint64_t highest, std::string_view typeName);
[[nodiscard]] double decodeReal(const Decoder& decoder, std::string_view typeName);
template <typename Integer>
constexpr std::string_view integerTypeName() {
  if constexpr (std::is_signed_v<Integer>) {
    if constexpr (sizeof(Integer) == 1) return "Int8";
    if constexpr (sizeof(Integer) == 2) return "Int16";
    if constexpr (sizeof(Integer) == 4) return "Int32";
    if constexpr (sizeof(Integer) == 8) return "Int64";
  } else {
    if constexpr (sizeof(Integer) == 1) return "UInt8";
    if constexpr (sizeof(Integer) == 2) return "UInt16";
    if constexpr (sizeof(Integer) == 4) return "UInt32";
    if constexpr (sizeof(Integer) == 8) return "UInt64";
  }
}
}  // namespace detail

template <std::integral Integer>
  requires(!std::same_as<Integer, bool> && sizeof(Integer) <= 8)
struct Coding<Integer> {
  static void encode(Encoder& encoder, Integer value) { encoder.singleValueContainer().encodePrimitive(Value(value)); }
  static Integer decode(const Decoder& decoder) {
    constexpr auto name = detail::integerTypeName<Integer>();
    if constexpr (std::is_signed_v<Integer>) {
      return static_cast<Integer>(detail::decodeSigned(decoder, std::numeric_limits<Integer>::min(),
                                                       std::numeric_limits<Integer>::max(), name));
    } else {
      return static_cast<Integer>(detail::decodeUnsigned(decoder, std::numeric_limits<Integer>::max(), name));
    }
  }
};

template <std::floating_point Real>
  requires(sizeof(Real) <= 8)
struct Coding<Real> {
  static void encode(Encoder& encoder, Real value) {
    encoder.singleValueContainer().encodePrimitive(Value(static_cast<double>(value)));
  }
  static Real decode(const Decoder& decoder) {
    return static_cast<Real>(detail::decodeReal(decoder, sizeof(Real) == 4 ? "Float" : "Double"));
  }
};

template <>
struct Coding<std::string> {
  static void encode(Encoder& encoder, const std::string& value);
  static std::string decode(const Decoder& decoder);
};

template <>
struct Coding<Data> {
  static void encode(Encoder& encoder, const Data& value);
  static Data decode(const Decoder& decoder);
};

template <>
struct Coding<Date> {
  static void encode(Encoder& encoder, const Date& value);
  static Date decode(const Decoder& decoder);
};

// The platform's keyed form of a URL: "relative" (its relative string) and "base" (its base
// URL, written only when it has one). Text that is no URL fails as corrupt data.
template <>
struct Coding<Url> {
  static void encode(Encoder& encoder, const Url& value);
  static Url decode(const Decoder& decoder);
};

// ---- top level --------------------------------------------------------------------------

// Encodes to binary property-list data. Stateless: a new one per value is free.
class PropertyListEncoder {
 public:
  template <Encodable T>
  [[nodiscard]] Value encodeToValue(const T& value) const {
    Value root(Dictionary{});
    Encoder encoder(root, {});
    Coding<T>::encode(encoder, value);
    return root;
  }
  // Fails with the value's own encoding errors.
  template <Encodable T>
  [[nodiscard]] std::vector<std::uint8_t> encode(const T& value) const {
    return encodeBinary(encodeToValue(value));
  }

 private:
  [[nodiscard]] static std::vector<std::uint8_t> encodeBinary(const Value& value);
};

// Decodes binary or XML property-list data. Stateless: a new one per value is free.
class PropertyListDecoder {
 public:
  template <Decodable T>
  [[nodiscard]] T decodeValue(const Value& value) const {
    return Coding<T>::decode(Decoder(value, {}));
  }
  // Data that is no property list fails as corrupt data, with an empty coding path.
  template <Decodable T>
  [[nodiscard]] T decode(std::span<const std::uint8_t> bytes) const {
    return decodeValue<T>(parse(bytes));
  }

 private:
  [[nodiscard]] static Value parse(std::span<const std::uint8_t> bytes);
};

}  // namespace platform::plist
