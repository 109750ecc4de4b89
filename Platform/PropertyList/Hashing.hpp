// Hasher: feeds values one after another into one hash, like the platform's hasher.
//
// A plain value type; distinct objects are independent. Unlike std::hash it combines many
// fields in order, so (1, 2) and (2, 1) hash differently. Not seeded: hash values are stable
// across runs, which nothing may rely on.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

class Hasher {
 public:
  void combine(std::uint64_t value) {
    // splitmix64 finaliser over the running state: cheap and spreads every input bit.
    state_ ^= value + 0x9e3779b97f4a7c15ULL + (state_ << 6) + (state_ >> 2);
    state_ = mix(state_);
  }
  void combine(std::int64_t value) { combine(static_cast<std::uint64_t>(value)); }
  void combine(double value) { combine(std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value)); }
  void combine(std::string_view text) {
    std::uint64_t fnv = 0xcbf29ce484222325ULL;
    for (const char character : text) {
      fnv = (fnv ^ static_cast<unsigned char>(character)) * 0x100000001b3ULL;
    }
    combine(fnv);
    combine(static_cast<std::uint64_t>(text.size()));
  }
  [[nodiscard]] std::size_t finalize() const { return static_cast<std::size_t>(mix(state_)); }

 private:
  static std::uint64_t mix(std::uint64_t value) {
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
  }

  std::uint64_t state_ = 0;
};

}  // namespace platform
