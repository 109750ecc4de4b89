/*
 * Checks how platform errors turn into a (domain, code) pair and back. Enumeration cases report
 * their position as code, and an exception_ptr answers for the exception it holds. bridgeError
 * recovers a typed error either from that same type or, when the target declares fromBridgedError,
 * from a matching domain and code.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Core/ErrorBridging.hpp"

namespace Sample {

enum class ParseCase { empty, tooLong };

struct ParseError : platform::Error {
  explicit ParseError(ParseCase errorCase) : kind(errorCase) {}
  // The code is the case's position, so empty gives 0 and tooLong gives 1, as the first test
  // expects.
  long code() const override { return platform::casePosition(kind); }
  ParseCase kind;
};

// Declares its domain and a way back from (domain, code).
struct StatusError : platform::Error {
  explicit StatusError(int statusValue) : status(statusValue) {}
  std::string domain() const override { return "Sample.Status"; }
  long code() const override { return status; }
  static std::optional<StatusError> fromBridgedError(std::string_view errorDomain, long errorCode) {
    // Any other domain gives nullopt; the bridge from "Other" below relies on that to come back
    // empty.
    if (errorDomain != "Sample.Status") return std::nullopt;
    return StatusError(static_cast<int>(errorCode));
  }
  int status;
};

}  // namespace Sample

TEST(ErrorBridging, EnumerationCasesGetTheirPositionAsCode) {
  EXPECT_EQ(Sample::ParseError(Sample::ParseCase::empty).code(), 0);
  EXPECT_EQ(Sample::ParseError(Sample::ParseCase::tooLong).code(), 1);
  EXPECT_EQ(Sample::ParseError(Sample::ParseCase::tooLong).domain(), "Sample.ParseError");
}

TEST(ErrorBridging, GeneralErrorValuesAnswerLikeTheExceptionInside) {
  const auto parse = std::make_exception_ptr(Sample::ParseError(Sample::ParseCase::tooLong));
  EXPECT_EQ(platform::errorDomain(parse), "Sample.ParseError");
  EXPECT_EQ(platform::errorCode(parse), 1);
  const auto plain = std::make_exception_ptr(std::runtime_error("plain"));
  EXPECT_EQ(platform::localizedDescription(plain), "plain");
  // A plain std::exception carries no platform code and answers 1, like an Error that keeps the
  // default. A thrown int, which is no exception at all, answers 0 below.
  EXPECT_EQ(platform::errorCode(plain), 1);
  EXPECT_EQ(platform::errorDomain(std::exception_ptr()), "");
  EXPECT_EQ(platform::errorCode(std::make_exception_ptr(42)), 0);
}

TEST(ErrorBridging, BridgesBackByTypeOrByDomainAndCode) {
  const auto same = platform::bridgeError<Sample::StatusError>(std::make_exception_ptr(Sample::StatusError(7)));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->status, 7);

  const auto fromSystem = platform::bridgeError<Sample::StatusError>(platform::SystemError("Sample.Status", 12));
  ASSERT_TRUE(fromSystem.has_value());
  EXPECT_EQ(fromSystem->status, 12);

  EXPECT_FALSE(platform::bridgeError<Sample::StatusError>(platform::SystemError("Other", 12)).has_value());
  // Without a declared way back only the type itself bridges.
  EXPECT_FALSE(platform::bridgeError<Sample::ParseError>(platform::SystemError("Sample.ParseError", 0)).has_value());
}
