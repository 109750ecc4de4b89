// First: the module's umbrella header compiles on its own.
#include "Util/Util.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <optional>
#include <string>
#include <unordered_set>

#include "Core/ErrorBridging.hpp"
#include "Util/CopyValue.hpp"
#include "Util/Either.hpp"
#include "Util/HashableError.hpp"
#include "Util/None.hpp"
#include "Util/Unknown.hpp"

namespace Sample {

// Raw-representable through its own members: fromRawValue accepts only "red" and "green", so
// "blue" serves below as a raw value the type rejects.
struct Color {
  using RawValue = std::string;
  std::string name;
  [[nodiscard]] std::string rawValue() const { return name; }
  static std::optional<Color> fromRawValue(const std::string& raw) {
    if (raw == "red" || raw == "green") return Color{raw};
    return std::nullopt;
  }
  friend bool operator==(const Color&, const Color&) = default;
};

// It has no raw-value members; the RawValueTraits specialization below supplies them, accepting
// only 1 and 2.
enum class Level { low = 1, high = 2 };

// A record error that declares its own domain and code, with a message that does not count.
struct CodedError : platform::Error {
  // The text defaults to empty so table rows can build an error from domain and code alone.
  CodedError(std::string errorDomain, long errorCode, std::string text = {})
      : errorDomain_(std::move(errorDomain)), errorCode_(errorCode), message(std::move(text)) {}
  // The HashableError tests expect equality to follow these two overrides and to ignore message.
  std::string domain() const override { return errorDomain_; }
  long code() const override { return errorCode_; }
  std::string errorDomain_;
  long errorCode_;
  std::string message;
};

// Two empty error types, told apart only by type, so an Either of them can show its case through
// code() alone.
struct LeftError : platform::Error {};
struct RightError : platform::Error {};

// Lets the test check that Either forwards id() to whichever payload it holds.
struct WithId {
  int identifier;
  [[nodiscard]] int id() const { return identifier; }
};

}  // namespace Sample

// Gives Level an int raw value without touching the enum, so the Unknown<Level> test can parse 2
// as high and keep 7 as unknown.
template <>
struct Util::RawValueTraits<Sample::Level> {
  using RawValue = int;
  static int rawValue(Sample::Level level) { return static_cast<int>(level); }
  static std::optional<Sample::Level> fromRawValue(int raw) {
    // Only the two declared numbers map back. Any other int, such as 7, gives nullopt rather than
    // an enum value outside its enumerators.
    if (raw == 1 || raw == 2) return static_cast<Sample::Level>(raw);
    return std::nullopt;
  }
};

namespace {

using Sample::CodedError;

TEST(Either, CasesStayApartEvenWithTheSamePayload) {
  using IntOrInt = Util::Either<int, int>;
  // Equality takes the case into account: left(1) and right(1) differ although both hold 1.
  EXPECT_NE(IntOrInt::left(1), IntOrInt::right(1));
  EXPECT_EQ(IntOrInt::left(1), IntOrInt::left(1));
  EXPECT_NE(IntOrInt::right(1), IntOrInt::right(2));
  // The accessor for the case not held gives nullopt.
  EXPECT_EQ(IntOrInt::right(1).leftValue(), std::nullopt);
  EXPECT_EQ(IntOrInt::right(1).rightValue(), 1);
  EXPECT_EQ(IntOrInt::left(3).leftValue(), 3);
}

TEST(Either, FoldCallsOnlyTheMatchingCallable) {
  int leftCalls = 0;
  int rightCalls = 0;
  const auto value = Util::Either<int, std::string>::right("four");
  // Only the callable for the held case runs, and its return value is the result: "four" gives 4,
  // and leftCalls stays 0.
  const auto length = value.fold([&](int) { return ++leftCalls; },
                                 [&](const std::string& text) {
                                   ++rightCalls;
                                   return static_cast<int>(text.size());
                                 });
  EXPECT_EQ(length, 4);
  EXPECT_EQ(leftCalls, 0);
  EXPECT_EQ(rightCalls, 1);
}

TEST(Either, IdentityIsThePayloads) {
  // The extra parentheses keep the comma in the template argument list from splitting the macro's
  // arguments.
  EXPECT_EQ((Util::Either<Sample::WithId, Sample::WithId>::right({7}).id()), 7);
}

TEST(Either, OfTwoErrorsIsAnErrorWithTheCasePositionAsCode) {
  using Errors = Util::Either<Sample::LeftError, Sample::RightError>;
  // Only an Either of two error types is itself a platform::Error; an Either of ints is not.
  static_assert(std::derived_from<Errors, platform::Error>);
  static_assert(!std::derived_from<Util::Either<int, int>, platform::Error>);
  const Errors left = Errors::left({});
  const Errors right = Errors::right({});
  EXPECT_EQ(left.code(), 0);
  EXPECT_EQ(right.code(), 1);
  // rfind(prefix, 0) == 0 is a starts-with test: the domain begins with "Util.Either<".
  EXPECT_EQ(left.domain().rfind("Util.Either<", 0), 0U);
}

TEST(CopyValue, SameKeepsAndNewReplaces) {
  EXPECT_EQ(Util::CopyValue<int>::same().valueOr(5), 5);
  EXPECT_EQ(Util::CopyValue<int>::newValue(9).valueOr(5), 9);
  // A new value replaces the fallback even when it is an empty optional, so nullopt wins over 5.
  EXPECT_EQ(Util::CopyValue<std::optional<int>>::newValue(std::nullopt).valueOr(5), std::nullopt);
}

TEST(None, AllValuesAreEqualAndHashAlike) {
  EXPECT_EQ(Util::None{}, Util::None{});
  EXPECT_EQ(std::hash<Util::None>{}({}), std::hash<Util::None>{}({}));
}

TEST(Unknown, KeepsARejectedRawValue) {
  // Built from a raw value that Color rejects, it keeps the raw string and has no known value. It
  // equals unknown("blue") but neither known case.
  const Util::Unknown<Sample::Color> blue("blue");
  EXPECT_EQ(blue.rawValue(), "blue");
  EXPECT_EQ(blue.knownValue(), std::nullopt);
  EXPECT_NE(blue, Util::Unknown<Sample::Color>::known({"red"}));
  EXPECT_NE(blue, Util::Unknown<Sample::Color>::known({"green"}));
  EXPECT_EQ(blue, Util::Unknown<Sample::Color>::unknown("blue"));
}

TEST(Unknown, AnAcceptedRawValueEqualsTheKnownCaseAndHashesLikeTheRawValue) {
  const Util::Unknown<Sample::Color> red("red");
  EXPECT_EQ(red.knownValue(), Sample::Color{"red"});
  EXPECT_EQ(red, Util::Unknown<Sample::Color>::known({"red"}));
  // unknown("red") cannot arise from parsing, but compares by raw value all the same.
  EXPECT_EQ(Util::Unknown<Sample::Color>::unknown("red"), red);
  // Hashing follows the raw value alone: the hash equals std::hash of the string "red".
  EXPECT_EQ(std::hash<Util::Unknown<Sample::Color>>{}(red), std::hash<std::string>{}("red"));
}

TEST(Unknown, WorksOverAnEnumClassAndFoldsOnce) {
  const Util::Unknown<Sample::Level> high(2);
  const Util::Unknown<Sample::Level> future(7);
  EXPECT_EQ(high.knownValue(), Sample::Level::high);
  EXPECT_EQ(future.rawValue(), 7);
  const auto describe = [](const Util::Unknown<Sample::Level>& value) {
    return value.fold([](Sample::Level) { return std::string("known"); },
                      [](int raw) { return "unknown " + std::to_string(raw); });
  };
  EXPECT_EQ(describe(high), "known");
  EXPECT_EQ(describe(future), "unknown 7");
  // value() would throw if 1 failed to parse. The round trip gives the raw value 1 back.
  EXPECT_EQ(Util::rawValue(Util::Unknown<Sample::Level>::fromRawValue(1).value()), 1);
}

TEST(HashableError, ComparesByDomainAndCodeNotByMessage) {
  struct Row {
    CodedError a;
    CodedError b;
    bool equal;
  };
  // In the first row, same domain and code but different text is equal. The other rows change only
  // the code or only the domain, and each makes them unequal.
  const Row rows[] = {
      {{"Domain", 1, "one text"}, {"Domain", 1, "another text"}, true},
      {{"Domain", 1}, {"Domain", 2}, false},
      {{"Domain", 1}, {"Other", 1}, false},
  };
  for (const auto& row : rows) {
    const Util::HashableError<CodedError> a(row.a);
    const Util::HashableError<CodedError> b(row.b);
    EXPECT_EQ(a == b, row.equal) << row.a.domain() << row.a.code() << " vs " << row.b.domain() << row.b.code();
    if (row.equal) {
      // Hashes are compared only for equal rows, since unequal errors may still collide.
      EXPECT_EQ(std::hash<Util::HashableError<CodedError>>{}(a), std::hash<Util::HashableError<CodedError>>{}(b));
    }
  }
}

TEST(HashableError, AnyErrorIsAWildcardOnEitherSide) {
  using General = Util::HashableError<std::exception_ptr>;
  // anyError() is a wildcard on either side of ==, even against a runtime_error from outside the
  // platform's error types and against another wildcard. Two ordinary errors still compare by
  // their contents.
  const General wildcard(Util::anyError());
  const General coded(std::make_exception_ptr(CodedError("Domain", 5)));
  const General other(std::make_exception_ptr(std::runtime_error("plain")));
  EXPECT_TRUE(wildcard == coded);
  EXPECT_TRUE(coded == wildcard);
  EXPECT_TRUE(other == wildcard);
  EXPECT_TRUE(wildcard == General(Util::anyError()));
  EXPECT_FALSE(coded == other);

  // With a base class as the wrapped type the wildcard is found by the dynamic type.
  using Typed = Util::HashableError<Util::AnyError>;
  EXPECT_TRUE(Typed(Util::AnyError::any()) == Typed(Util::AnyError::any()));
}

TEST(HashableError, DescribesTheWrappedErrorAndIsAnErrorItself) {
  const Util::HashableError<std::exception_ptr> wrapped(std::make_exception_ptr(std::runtime_error("disk full")));
  EXPECT_EQ(wrapped.description(), "disk full");
  // Per this test, a wrapped runtime_error reports code 1, and its description is its what() text.
  EXPECT_EQ(wrapped.code(), 1);
  EXPECT_EQ(wrapped.domain().rfind("Util.HashableError<", 0), 0U);
}

TEST(AnyError, AllValuesEqualAndHashAlike) {
  EXPECT_EQ(Util::AnyError::any(), Util::AnyError::any());
  EXPECT_EQ(std::hash<Util::AnyError>{}(Util::AnyError::any()), std::hash<int>{}(0));
  EXPECT_EQ(platform::errorDomain(Util::anyError()), "Util.AnyError");
  EXPECT_EQ(platform::errorCode(Util::anyError()), 0);
  // Each call makes a distinct exception object, so only HashableError's wildcard rule makes two
  // of them match.
  EXPECT_NE(Util::anyError(), Util::anyError());  // a fresh error value each time
}

TEST(ErrorsEqual, AsksForCodesOnlyWhenTheDomainsAgree) {
  struct CountingError : platform::Error {
    CountingError(std::string errorDomain, int* askedCodes) : errorDomain_(std::move(errorDomain)), asked(askedCodes) {}
    std::string domain() const override { return errorDomain_; }
    // code() is const, so the count goes through a pointer that both errors share.
    long code() const override {
      ++*asked;
      return 3;
    }
    std::string errorDomain_;
    int* asked;
  };
  int asked = 0;
  EXPECT_FALSE(Util::errorsEqual(CountingError("A", &asked), CountingError("B", &asked)));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(Util::errorsEqual(CountingError("A", &asked), CountingError("A", &asked)));
  // Matching domains lead to one code() call per side, hence 2.
  EXPECT_EQ(asked, 2);
}

}  // namespace

#include "Util/FileManager.hpp"
#include "Util/SupportedUTIs.hpp"

namespace {

// This executable lies in no bundle, so the main bundle has no identifier.
TEST(ApplicationCachesDirectory, WithoutABundleIdentifierFailsBeforeAskingTheFileManager) {
  struct Untouchable : Util::SystemFileManager {
    int calls = 0;
    // The override counts calls to show that applicationCachesDirectory throws before asking for
    // any directory. const_cast is needed because the override is const.
    std::vector<Path> urls(platform::SearchPathDirectory, unsigned) const override {
      ++const_cast<Untouchable*>(this)->calls;
      return {};
    }
  } manager;
  EXPECT_THROW((void)manager.applicationCachesDirectory(), Util::FileManagerError);
  EXPECT_EQ(manager.calls, 0);
}

TEST(SupportedUTIs, RawValuesAreExact) {
  EXPECT_EQ(Util::fromRawValue<Util::SupportedUTIs>("image"), Util::SupportedUTIs::image);
  // Raw values are case-sensitive: "Docx" is rejected.
  EXPECT_EQ(Util::fromRawValue<Util::SupportedUTIs>("Docx"), std::nullopt);
  EXPECT_EQ(Util::rawValue(Util::SupportedUTIs::powerPoint), "pptx");
  // Every case in allSupportedUTIs round-trips through its raw value.
  for (const auto kind : Util::allSupportedUTIs) {
    EXPECT_EQ(Util::fromRawValue<Util::SupportedUTIs>(Util::rawValue(kind)), kind);
  }
  EXPECT_EQ(Util::documentTypes.size(), 5U);
}

TEST(SupportedUTIs, FromTypeIdentifierByExactMatch) {
  using Kind = Util::SupportedUTIs;
  // Matching is exact and case-sensitive. Three text identifiers map to text, while unlisted,
  // upper-case or empty identifiers give nullopt.
  const std::pair<const char*, std::optional<Kind>> rows[] = {
      {"org.openxmlformats.wordprocessingml.document", Kind::word},
      {"com.microsoft.powerpoint.openxmlformats.presentationml.presentation", Kind::powerPoint},
      {"public.text", Kind::text},
      {"public.plain-text", Kind::text},
      {"public.utf16-plain-text", Kind::text},
      {"public.html", Kind::html},
      {"com.adobe.pdf", Kind::pdf},
      {"public.rtf", std::nullopt},
      {"public.png", std::nullopt},
      {"PUBLIC.HTML", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [identifier, kind] : rows) EXPECT_EQ(Util::supportedUTIsFromUTI(identifier), kind) << identifier;
}

TEST(SupportedUTIs, FromAnExistingFilesExtensionOnly) {
  // The process id in the name keeps concurrent test runs from sharing the folder.
  const auto folder = std::filesystem::temp_directory_path() / ("util-uti-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "Slides.pptx") << "x";
  std::ofstream(folder / "notes.txt") << "x";
  EXPECT_EQ(Util::supportedUTIsFromURL(folder / "Slides.pptx"), Util::SupportedUTIs::powerPoint);
  EXPECT_EQ(Util::supportedUTIsFromURL(folder / "notes.txt"), Util::SupportedUTIs::text);
  // The file must exist: a missing .pdf gives nullopt, as does the folder itself.
  EXPECT_EQ(Util::supportedUTIsFromURL(folder / "missing.pdf"), std::nullopt);
  EXPECT_EQ(Util::supportedUTIsFromURL(folder), std::nullopt);
  std::filesystem::remove_all(folder);
}

}  // namespace
