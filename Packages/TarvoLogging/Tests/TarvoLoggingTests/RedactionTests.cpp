// First: the module's umbrella header compiles on its own.
#include "TarvoLogging/TarvoLogging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "QueueBlocker.hpp"
#include "RecordingHandler.hpp"
#include "TarvoLogging/Core/DesensitizableError.hpp"
#include "TarvoLogging/Core/ExtendedLogger.hpp"
#include "TarvoLogging/Core/Redaction.hpp"

namespace TarvoLogging {
namespace {

using testing::Received;
using testing::RecordingHandler;

// The process-wide list is built from these names, never from the machine's user.
class InjectedUserNames : public ::testing::Environment {
 public:
  // ASSERT_TRUE requires the injection to succeed, which only happens before the list is first
  // read; the test at 192 shows a later call returns false.
  void SetUp() override { ASSERT_TRUE(setRedactionUserNamesBeforeFirstUse({"Test User", "tuser"})); }
};
// The pointer exists only so registration runs during static initialization, before any test;
// gtest then runs SetUp ahead of every test and takes ownership of the environment.
[[maybe_unused]] const auto* const injectedUserNames = ::testing::AddGlobalTestEnvironment(new InjectedUserNames);

// Order matters: the full name comes first, so it is matched before the short name can take part
// of it (see the last case at 182).
std::vector<Sensitive> names(const std::string& fullName, const std::string& shortName) {
  return {Sensitive(fullName), Sensitive(shortName)};
}

// Each of the listed metacharacters gets one backslash in front of it, and a backslash becomes
// two; text without them, including the empty string, comes back unchanged.
TEST(Escaped, EscapesTheSixteenCharactersOnce) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"T. User (Admin)", R"(T\. User \(Admin\))"},
      {R"(\-[]/{}()*+?.^$|)", R"(\\\-\[\]\/\{\}\(\)\*\+\?\.\^\$\|)"},
      {R"(a\b)", R"(a\\b)"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(Escaped(raw).string, escaped) << raw;
}

// The kind depends on whether the first and last characters are word characters. For example, "T.
// User (Admin)" starts with T and ends with ")", so it gets rightBoundary. "Zoë" counts as word
// characters at both ends, while "" and "-" count as none.
TEST(Sensitive, ClassifiesByWordCharactersAtTheEnds) {
  const std::vector<std::pair<std::string, Sensitive::Case>> cases{
      {"Test User", Sensitive::Case::noBoundaries},    {"tuser", Sensitive::Case::noBoundaries},
      {"T. User (Admin)", Sensitive::Case::rightBoundary}, {"(Admin) Smith", Sensitive::Case::leftBoundary},
      {"(x)", Sensitive::Case::bothBoundaries},       {"", Sensitive::Case::bothBoundaries},
      {"-", Sensitive::Case::bothBoundaries},         {"Zoë", Sensitive::Case::noBoundaries},
  };
  for (const auto& [raw, kind] : cases) EXPECT_EQ(Sensitive(raw).kind(), kind) << raw;
  // Building from a raw string gives the same value as escaping first and calling the matching
  // factory; the pattern puts \b before a word-character end and \B after a non-word end.
  EXPECT_EQ(Sensitive("T. User (Admin)"), Sensitive::rightBoundary(Escaped("T. User (Admin)")));
  EXPECT_EQ(Sensitive("T. User (Admin)").pattern(), R"(\bT\. User \(Admin\)\B)");
  EXPECT_EQ(Sensitive("").escaped().string, "");
}

// Redaction replaces only whole, exact-case occurrences, and punctuation in a name matches only
// itself. A text that is all whitespace comes back empty, but spaces around a match are kept.
// Blank or empty names never match anything.
TEST(Redact, WholeWordsCaseSensitiveAndLiteral) {
  struct Case {
    std::vector<Sensitive> list;
    std::string text;
    std::string expected;
  };
  const auto standard = names("Test User", "tuser");
  const std::vector<Case> cases{
      {standard, "Open /Users/tuser/Documents failed for Test User",
       "Open /Users/[REDACTED]/Documents failed for [REDACTED]"},
      {standard, "tusers and TUSER stay", "tusers and TUSER stay"},
      {standard, "Test Users stay, Test User goes", "Test Users stay, [REDACTED] goes"},
      {standard, " \n\t ", ""},
      {standard, "", ""},
      {standard, "  tuser  ", "  [REDACTED]  "},
      {names("T. User (Admin)", "ta"), "by T. User (Admin) now", "by [REDACTED] now"},
      {names("T. User (Admin)", "ta"), "TX User (Admin) is not it", "TX User (Admin) is not it"},
      {names("", "tuser"), "only tuser", "only [REDACTED]"},
      {names("", ""), "nothing to do", "nothing to do"},
      {names(" ", "\n"), "blank names redact nothing", "blank names redact nothing"},
      {names("Test User", "Test"), "Test User", "[REDACTED]"},  // the full name goes first
  };
  // The text is streamed on failure so the failing case can be identified.
  for (const Case& testCase : cases) EXPECT_EQ(redact(testCase.text, testCase.list), testCase.expected) << testCase.text;
}

// The process-wide list holds the two injected names in order. Once the list has been used, a
// second injection is refused and redaction keeps using the first names.
TEST(Redact, TheProcessWideListComesFromTheUsersNamesOnce) {
  ASSERT_EQ(redactionList().size(), 2u);
  EXPECT_EQ(redactionList()[0], Sensitive("Test User"));
  EXPECT_EQ(redactionList()[1], Sensitive("tuser"));
  EXPECT_EQ(redact("home of tuser"), "home of [REDACTED]");
  EXPECT_FALSE(setRedactionUserNamesBeforeFirstUse({"Other", "other"}));
  EXPECT_EQ(redact("home of tuser"), "home of [REDACTED]");
}

// Both trimming functions must agree on each case. Trimming covers Unicode spaces and line
// separators but stops at a zero-width space or at bytes that are not valid UTF-8.
TEST(Trimming, RemovesUnicodeWhitespaceAndNewlines) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const std::vector<Case> cases{
      {"\u00a0 a b \n\u2028", "a b"},
      {" \r\n", ""},
      {"\t\v\f\u0085\u3000x\u2029", "x"},
      {"\u00e9 \u200b", "\u00e9 \u200b"},  // a zero-width space is no whitespace
      {" \xff a \xfe", "\xff a \xfe"},        // bytes that are not UTF-8 end the trimming
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(trimmingWhitespaceAndNewlines(testCase.text), testCase.trimmed) << testCase.text;
    const std::string_view view = withoutSurroundingWhitespace(testCase.text);
    EXPECT_EQ(view, testCase.trimmed);
    // withoutSurroundingWhitespace must return a view into the input's own storage rather than a
    // copy, so its range has to lie inside the original text.
    EXPECT_TRUE(view.empty() || (view.data() >= testCase.text.data() &&
                                 view.data() + view.size() <= testCase.text.data() + testCase.text.size()));
  }
}

// Its localized description contains "tuser", so redaction shows up in it. The plain desensitized
// form comes out as a type and domain string that has no name in it.
class MissingFile final : public platform::Error {
 public:
  [[nodiscard]] std::optional<std::string> errorDescription() const override {
    return "The file tuser.txt is missing.";
  }
};

// It overrides both the desensitized and the plain descriptions, so each test can show which one a
// given path reads.
class OwnDescriptions final : public DesensitizableError {
 public:
  [[nodiscard]] std::string desensitizedLocalizedDescription() const override { return "own localized"; }
  [[nodiscard]] std::string desensitizedDescription() const override { return "own description"; }
  [[nodiscard]] std::optional<std::string> errorDescription() const override { return "localized for tuser"; }
  [[nodiscard]] std::string description() const override { return "description for tuser"; }
};

// For a standard exception, both forms redact what(). When OwnDescriptions is wrapped, the wrapper
// redacts its plain descriptions rather than using its own desensitized ones. An exception_ptr
// holding a non-exception yields "unknown error".
TEST(Descriptions, ForAnyErrorRedacted) {
  EXPECT_EQ(desensitizedLocalizedDescription(MissingFile()), "The file [REDACTED].txt is missing.");
  EXPECT_EQ(desensitizedDescription(MissingFile()), "MissingFile (TarvoLogging.MissingFile error 1)");
  EXPECT_EQ(desensitizedLocalizedDescription(std::runtime_error("tuser failed")), "[REDACTED] failed");
  EXPECT_EQ(desensitizedDescription(std::runtime_error("for Test User")), "for [REDACTED]");
  const AnyDesensitizableError wrapped(OwnDescriptions{});
  EXPECT_EQ(wrapped.desensitizedLocalizedDescription(), "localized for [REDACTED]");
  EXPECT_EQ(wrapped.desensitizedDescription(), "description for [REDACTED]");
  const AnyDesensitizableError fromPointer(std::make_exception_ptr(std::runtime_error("tuser")));
  EXPECT_EQ(fromPointer.desensitizedDescription(), "[REDACTED]");
  EXPECT_EQ(AnyDesensitizableError(std::make_exception_ptr(42)).desensitizedDescription(), "unknown error");
}

// Only the DesensitizableError overload uses the error's own desensitized text; viewed as
// std::exception, the redacted description() is used. In given metadata the error's description
// replaces "error" and every other key is kept.
TEST(ErrorMetadata, OwnDescriptionOnlyForTheDesensitizableForm) {
  const OwnDescriptions own;
  EXPECT_EQ(errorMetadata(own), (Metadata{{"error", "own description"}}));
  EXPECT_EQ(errorMetadata(static_cast<const std::exception&>(own)), (Metadata{{"error", "description for [REDACTED]"}}));
  EXPECT_EQ(errorMetadata(std::runtime_error("tuser")), (Metadata{{"error", "[REDACTED]"}}));
  const Metadata given{{"error", "caller's"}, {"category", "View"}};
  EXPECT_EQ(errorMetadata(own, given), (Metadata{{"error", "own description"}, {"category", "View"}}));
  EXPECT_EQ(errorMetadata(std::runtime_error("x"), given), (Metadata{{"error", "x"}, {"category", "View"}}));
}

// Each logger's handler factory captures the fixture's shared vector, so records written through
// any logger are visible to the test; the default level lets error and critical pass.
class ErrorReport : public ::testing::Test {
 protected:
  Logger makeLogger(Level level = Level::info) {
    auto sink = received;
    return Logger("errors", [sink, level](const std::string&) {
      return std::make_shared<RecordingHandler>("recorder", sink, level);
    });
  }
  std::shared_ptr<std::vector<Received>> received = std::make_shared<std::vector<Received>>();
};

// The record must already be present when error returns, without waiting on the queue. The source
// is the name of the directory that holds this test file.
TEST_F(ErrorReport, MessageWithTheRedactedDescriptionAtOnce) {
  const Logger logger = makeLogger();
  logger.error("Download failed: ", [] { return MissingFile(); });
  ASSERT_EQ(received->size(), 1u);  // synchronous: no queue in between
  const Received& record = received->front();
  EXPECT_EQ(record.level, Level::error);
  EXPECT_EQ(record.message, "Download failed: The file [REDACTED].txt is missing.");
  EXPECT_EQ(record.metadata, (Metadata{{"error", "MissingFile (TarvoLogging.MissingFile error 1)"}}));
  EXPECT_EQ(record.source, "TarvoLoggingTests");
}

TEST_F(ErrorReport, CallersErrorKeyWinsAndSourceFromThePath) {
  const Logger logger = makeLogger();
  // NoSource makes the source come from the location's path: the parent directory of
  // "/src/Core/Sync.txt" is "Core". The caller's "error" key is kept here, unlike in
  // errorMetadata.
  logger.critical("m", MissingFile(), Metadata{{"error", "caller's"}, {"category", "Sync"}}, NoSource{},
                  SourceLocation("/src/Core/Sync.txt", "sync()", 4));
  // The source closure supplies "Given". The message is "m" followed by what() "e", giving "me",
  // because "e" contains nothing to redact.
  logger.error("m", std::runtime_error("e"), std::nullopt, [] { return std::optional<std::string>("Given"); });
  ASSERT_EQ(received->size(), 2u);
  EXPECT_EQ((*received)[0].level, Level::critical);
  EXPECT_EQ((*received)[0].metadata, (Metadata{{"error", "caller's"}, {"category", "Sync"}}));
  EXPECT_EQ((*received)[0].source, "Core");
  EXPECT_EQ((*received)[0].line, 4u);
  EXPECT_EQ((*received)[1].source, "Given");
  EXPECT_EQ((*received)[1].message, "me");
}

// At critical level an error call must run none of its three closures, while a critical call runs
// its error closure exactly once.
TEST_F(ErrorReport, BelowTheLevelNothingDeferredIsEvaluated) {
  const Logger logger = makeLogger(Level::critical);
  int evaluations = 0;
  logger.error(
      [&] {
        ++evaluations;
        return "m";
      },
      [&] {
        ++evaluations;
        return MissingFile();
      },
      [&] {
        ++evaluations;
        return std::optional<Metadata>();
      });
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(received->empty());
  logger.critical("m", [&] {
    ++evaluations;
    return MissingFile();
  });
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(received->size(), 1u);
}

// The member, the facade function on the inner logger and the free function taking an
// exception_ptr all produce the same redacted plain descriptions.
TEST_F(ErrorReport, ADesensitizableErrorIsTakenAsAnyError) {
  const Logger logger = makeLogger();
  logger.error("failed: ", OwnDescriptions());
  error(logger.logger, "facade: ", [] { return OwnDescriptions(); });
  critical(logger, "wrapper: ", std::make_exception_ptr(OwnDescriptions()));
  ASSERT_EQ(received->size(), 3u);
  EXPECT_EQ((*received)[0].message, "failed: localized for [REDACTED]");
  EXPECT_EQ((*received)[0].metadata, (Metadata{{"error", "description for [REDACTED]"}}));
  EXPECT_EQ((*received)[1].message, "facade: localized for [REDACTED]");
  EXPECT_EQ((*received)[2].message, "wrapper: localized for [REDACTED]");
  EXPECT_EQ((*received)[2].level, Level::critical);
}

// Metadata with no error goes through the logging queue. Release must come before
// waitUntilHandled, which would otherwise wait behind the blocker; the destructor's second release
// does nothing because done_ is already set.
TEST_F(ErrorReport, QueuedErrorWithMetadataIsNotAReport) {
  const Logger logger = makeLogger();
  testing::QueueBlocker blocker;
  logger.error("queued", Metadata{{"k", "v"}});
  EXPECT_TRUE(received->empty());  // behind the held logging queue
  blocker.release();
  ASSERT_TRUE(Logger::waitUntilHandled());
  ASSERT_EQ(received->size(), 1u);
  EXPECT_EQ(received->front().metadata, (Metadata{{"k", "v"}}));
}

}  // namespace
}  // namespace TarvoLogging
