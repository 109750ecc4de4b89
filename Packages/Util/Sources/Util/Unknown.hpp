// A recognised value, or the raw value that was not recognised.
//
//   Unknown<T>  for a RawRepresentable T: known with a T, or unknown with a raw value that no T
//               accepts. Building it from a raw value never fails, so stored data from a newer
//               version survives a round trip. Equality and hash are those of the raw value:
//               known(t) equals unknown(r) exactly when t's raw value is r.
//
// A value type; distinct objects: safe; shared object: const members only.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "Util/RawRepresentable.hpp"

namespace Util {

template <RawRepresentable T>
class Unknown {
 public:
  using RawValue = RawValueOf<T>;

  [[nodiscard]] static Unknown known(T value) { return Unknown(std::in_place_index<0>, std::move(value)); }
  [[nodiscard]] static Unknown unknown(RawValue raw) { return Unknown(std::in_place_index<1>, std::move(raw)); }

  // known(t) when T accepts the raw value, else unknown(raw) holding it unchanged.
  explicit Unknown(const RawValue& raw) : Unknown(fromRaw(raw)) {}

  // Never none: present for the raw-representable interface.
  [[nodiscard]] static std::optional<Unknown> fromRawValue(const RawValue& raw) { return Unknown(raw); }

  [[nodiscard]] RawValue rawValue() const {
    if (const T* value = std::get_if<0>(&storage_)) return Util::rawValue(*value);
    return std::get<1>(storage_);
  }

  [[nodiscard]] std::optional<T> knownValue() const {
    if (const T* value = std::get_if<0>(&storage_)) return *value;
    return std::nullopt;
  }

  // Calls exactly one of the two callables, once, with the payload of the case.
  template <typename OnKnown, typename OnUnknown>
  decltype(auto) fold(OnKnown&& onKnown, OnUnknown&& onUnknown) const {
    if (const T* value = std::get_if<0>(&storage_)) return std::invoke(std::forward<OnKnown>(onKnown), *value);
    return std::invoke(std::forward<OnUnknown>(onUnknown), std::get<1>(storage_));
  }

  friend bool operator==(const Unknown& a, const Unknown& b)
    requires std::equality_comparable<RawValue>
  {
    return a.rawValue() == b.rawValue();
  }

 private:
  template <std::size_t Index, typename Payload>
  Unknown(std::in_place_index_t<Index> index, Payload&& payload) : storage_(index, std::forward<Payload>(payload)) {}

  static Unknown fromRaw(const RawValue& raw) {
    if (auto value = Util::fromRawValue<T>(raw)) return known(std::move(*value));
    return unknown(raw);
  }

  std::variant<T, RawValue> storage_;
};

}  // namespace Util

template <typename T>
struct std::hash<Util::Unknown<T>> {
  std::size_t operator()(const Util::Unknown<T>& value) const {
    return std::hash<typename Util::Unknown<T>::RawValue>{}(value.rawValue());
  }
};
