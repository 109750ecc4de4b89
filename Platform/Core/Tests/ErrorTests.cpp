/*
 * Pins the defaults of platform::Error: the domain "namespace.Type", code 1 and a generic
 * localized description. It also checks that errorDescription overrides that description, that any
 * std::exception answers through what(), what a POSIX system error carries, and how typeName trims
 * namespaces.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Core/Error.hpp"
#include "Core/TypeName.hpp"

namespace Sample {
struct RecordError : platform::Error {};
struct DescribedError : platform::Error {
  std::optional<std::string> errorDescription() const override { return "Nice words."; }
};
template <typename T>
struct Box {};
}  // namespace Sample

TEST(Error, DefaultDomainIsModuleDotTypeAndCodeOne) {
  Sample::RecordError error;
  EXPECT_EQ(error.domain(), "Sample.RecordError");
  EXPECT_EQ(error.code(), 1);
  EXPECT_EQ(error.localizedDescription(), "The operation couldn't be completed. (Sample.RecordError error 1.)");
}

TEST(Error, ErrorDescriptionWinsForLocalizedDescription) {
  EXPECT_EQ(Sample::DescribedError().localizedDescription(), "Nice words.");
}

TEST(Error, AnyExceptionAnswersThroughItsWhat) {
  const std::runtime_error error("boom");
  EXPECT_EQ(platform::localizedDescription(error), "boom");
  EXPECT_EQ(platform::errorCode(error), 1);
  // Seen only as std::exception, the error still reports its own domain, so errorDomain looks past
  // the static type.
  const std::exception& platformError = Sample::RecordError();
  EXPECT_EQ(platform::errorDomain(platformError), "Sample.RecordError");
}

TEST(Error, PosixErrorCarriesErrnoAndText) {
  const auto error = platform::SystemError::posix(ENOENT, "open");
  EXPECT_EQ(error.domain(), "NSPOSIXErrorDomain");
  EXPECT_EQ(error.code(), ENOENT);
  EXPECT_EQ(error.localizedDescription(), "open: No such file or directory");
}

TEST(TypeName, DropsNamespacesOutsideTemplateArguments) {
  EXPECT_EQ(platform::typeName<Sample::RecordError>(), "RecordError");
  EXPECT_EQ(platform::typeName<int>(), "int");
  // Qualifiers inside the template argument list stay; only the outer prefix is dropped.
  EXPECT_EQ(platform::typeName<Sample::Box<Sample::RecordError>>(), "Box<Sample::RecordError>");
}
