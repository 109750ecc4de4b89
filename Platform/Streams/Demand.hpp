// How many values a subscriber is ready to take, and how a stream ends.
//
//   Never       the failure type of streams that cannot fail; no value of it exists.
//   Demand      none, max(n) or unlimited; adds up saturating, unlimited absorbs everything.
//               Unlike a plain counter it has an infinite value and never goes below zero.
//   Completion  finished, or failure(error) of the stream's failure type.
//
// Thread safety: value types; distinct objects: safe; a shared object: const use only.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// The failure type of a stream that cannot fail: it has no values.
struct Never {
  Never() = delete;
};

class Demand {
 public:
  [[nodiscard]] static constexpr Demand none() { return Demand(0); }
  [[nodiscard]] static constexpr Demand unlimited() { return Demand(unlimitedCount); }
  // Counts at or above the unlimited sentinel are clamped just below it.
  [[nodiscard]] static constexpr Demand max(std::uint64_t count) {
    return Demand(count >= unlimitedCount ? unlimitedCount - 1 : count);
  }

  [[nodiscard]] constexpr bool isUnlimited() const { return count_ == unlimitedCount; }
  [[nodiscard]] constexpr bool isNone() const { return count_ == 0; }
  // The finite count; for unlimited demand the largest representable count.
  [[nodiscard]] constexpr std::uint64_t count() const { return count_; }
  // Whether at least `values` more values may be sent.
  [[nodiscard]] constexpr bool allows(std::uint64_t values) const { return isUnlimited() || count_ >= values; }

  constexpr Demand& operator+=(Demand other) {
    if (isUnlimited() || other.isUnlimited() || count_ + other.count_ >= unlimitedCount || count_ + other.count_ < count_) {
      count_ = (isUnlimited() || other.isUnlimited()) ? unlimitedCount : unlimitedCount - 1;
    } else {
      count_ += other.count_;
    }
    return *this;
  }
  [[nodiscard]] friend constexpr Demand operator+(Demand left, Demand right) { return left += right; }
  // One value went out: unlimited stays unlimited, none stays none.
  constexpr Demand& consumeOne() {
    if (!isUnlimited() && count_ > 0) --count_;
    return *this;
  }
  [[nodiscard]] friend constexpr bool operator==(Demand, Demand) = default;

  // "unlimited" or "max(n)".
  [[nodiscard]] std::string description() const {
    return isUnlimited() ? std::string("unlimited") : "max(" + std::to_string(count_) + ")";
  }

 private:
  static constexpr std::uint64_t unlimitedCount = std::numeric_limits<std::uint64_t>::max();
  constexpr explicit Demand(std::uint64_t count) : count_(count) {}
  std::uint64_t count_;
};

template <typename Failure>
class Completion {
 public:
  [[nodiscard]] static Completion finished() { return Completion(); }
  [[nodiscard]] static Completion failure(Failure error) { return Completion(std::move(error)); }

  [[nodiscard]] bool isFinished() const { return !error_.has_value(); }
  [[nodiscard]] bool isFailure() const { return error_.has_value(); }
  // The error of a failure; calling it on a finished completion is a programming error.
  [[nodiscard]] const Failure& error() const { return *error_; }

 private:
  Completion() = default;
  explicit Completion(Failure error) : error_(std::move(error)) {}
  std::optional<Failure> error_;
};

}  // namespace platform
