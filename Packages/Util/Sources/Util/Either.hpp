// One of two alternatives.
//
//   Either<Left, Right>  the case left with a Left or right with a Right. Unlike std::variant
//                        the case is named, not deduced from the type, so Either<int, int>
//                        keeps left(1) and right(1) apart. When both payloads are errors
//                        (derived from std::exception) Either is itself a platform::Error with
//                        the default domain and the case's position as code (left 0, right 1).
//
// A value type; distinct objects: safe; shared object: const members only.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Core/Error.hpp"

namespace Util {

// A type with an identity: id() yields a value that tells instances apart.
template <typename T>
concept Identifiable = requires(const T& value) { value.id(); };

// Both sides have an identity of one and the same type.
template <typename Left, typename Right>
concept SharedIdentity = Identifiable<Left> && Identifiable<Right> &&
                         std::same_as<std::decay_t<decltype(std::declval<const Left&>().id())>,
                                      std::decay_t<decltype(std::declval<const Right&>().id())>>;

namespace detail {
struct NoErrorBase {
 protected:
  void setCase(std::size_t) {}
};
// As an error, the case's position is the code.
class EitherErrorBase : public platform::Error {
 public:
  [[nodiscard]] long code() const override { return casePosition_; }

 protected:
  void setCase(std::size_t position) { casePosition_ = static_cast<long>(position); }

 private:
  long casePosition_ = 0;
};
template <typename Left, typename Right>
using EitherBase = std::conditional_t<std::derived_from<Left, std::exception> && std::derived_from<Right, std::exception>,
                                      EitherErrorBase, NoErrorBase>;
}  // namespace detail

template <typename Left, typename Right>
class Either : public detail::EitherBase<Left, Right> {
 public:
  [[nodiscard]] static Either left(Left value) { return Either(std::in_place_index<0>, std::move(value)); }
  [[nodiscard]] static Either right(Right value) { return Either(std::in_place_index<1>, std::move(value)); }

  [[nodiscard]] bool isLeft() const { return storage_.index() == 0; }
  [[nodiscard]] bool isRight() const { return storage_.index() == 1; }

  // The left payload, or none for right.
  [[nodiscard]] std::optional<Left> leftValue() const {
    if (isLeft()) return std::get<0>(storage_);
    return std::nullopt;
  }
  // The right payload, or none for left.
  [[nodiscard]] std::optional<Right> rightValue() const {
    if (isRight()) return std::get<1>(storage_);
    return std::nullopt;
  }

  // Calls exactly one of the two callables, once, with the payload of the case.
  template <typename OnLeft, typename OnRight>
    requires std::invocable<OnLeft, const Left&> && std::invocable<OnRight, const Right&>
  decltype(auto) fold(OnLeft&& onLeft, OnRight&& onRight) const {
    if (isLeft()) return std::invoke(std::forward<OnLeft>(onLeft), std::get<0>(storage_));
    return std::invoke(std::forward<OnRight>(onRight), std::get<1>(storage_));
  }

  // The identity of the payload, when both sides have one of the same type.
  [[nodiscard]] auto id() const
    requires SharedIdentity<Left, Right>
  {
    return isLeft() ? std::get<0>(storage_).id() : std::get<1>(storage_).id();
  }

  friend bool operator==(const Either& a, const Either& b)
    requires std::equality_comparable<Left> && std::equality_comparable<Right>
  {
    return a.storage_ == b.storage_;
  }

 private:
  template <std::size_t Index, typename Payload>
  Either(std::in_place_index_t<Index> index, Payload&& payload) : storage_(index, std::forward<Payload>(payload)) {
    this->setCase(Index);
  }

  std::variant<Left, Right> storage_;
};

}  // namespace Util
