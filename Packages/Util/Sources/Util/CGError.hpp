// CoreGraphics errors as thrown errors.
//
//   CoreGraphicsError  carries a platform::CGError; domain "CoreGraphics.CGError", code the
//                      raw value. A platform error of that domain bridges back
//                      (platform::bridgeError<CoreGraphicsError>) to the CGError whose raw
//                      value is its code; a code outside the 32-bit range bridges to none.
//                      (The platform's CGError is a plain enumeration, which C++ cannot throw
//                      as an error, hence the carrier.)
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Error.hpp"
#include "CoreGraphics/CoreGraphics.hpp"

namespace Util {

class CoreGraphicsError final : public platform::Error {
 public:
  static constexpr std::string_view errorDomain = "CoreGraphics.CGError";

  explicit CoreGraphicsError(platform::CGError error) : error_(error) {}

  [[nodiscard]] platform::CGError cgError() const { return error_; }
  [[nodiscard]] std::string domain() const override { return std::string(errorDomain); }
  [[nodiscard]] long code() const override { return static_cast<long>(error_); }

  [[nodiscard]] static std::optional<CoreGraphicsError> fromBridgedError(std::string_view domain, long code) {
    if (domain != errorDomain) return std::nullopt;
    if (code < std::numeric_limits<std::int32_t>::min() || code > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return CoreGraphicsError(static_cast<platform::CGError>(code));
  }

  friend bool operator==(const CoreGraphicsError& a, const CoreGraphicsError& b) { return a.error_ == b.error_; }

 private:
  platform::CGError error_;
};

}  // namespace Util
