/*
 * Replaces the user's full and short names in texts with "[REDACTED]", using ICU regular
 * expressions. Each name becomes a Sensitive, whose raw text is tested against three fixed
 * patterns to pick a boundary case and is escaped; pattern() then wraps the escaped text in \b or
 * \B assertions. redactionList() builds the list once, from the names given to
 * setRedactionUserNamesBeforeFirstUse or else from the account database, and marks the shared
 * state used so that later overrides fail. redact compiles each entry's pattern on every call and
 * applies the entries in list order, each to the text left by the ones before it.
 */
#include "TarvoLogging/Core/Redaction.hpp"

#include <pwd.h>
#include <unistd.h>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "Locks/ThreadSafety.hpp"

namespace TarvoLogging {

namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

std::unique_ptr<icu::RegexPattern> compile(const icu::UnicodeString& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, 0, status));
  if (U_FAILURE(status)) return nullptr;
  return compiled;
}

// The constant classification patterns: one that cannot be built is a broken program.
// Kept for the process and never destroyed: records still draining at exit may redact.
const icu::RegexPattern& classificationPattern(int index) {
  // Built under C++'s once-only static initialization, so concurrent first callers share one
  // vector.
  static const auto* const patterns = [] {
    auto* built = new std::vector<std::unique_ptr<icu::RegexPattern>>();
    for (const char* pattern : {"^\\b.*\\b$", "^.*\\b$", "^\\b.*$"}) {
      built->push_back(compile(unicode(pattern)));
      if (!built->back()) {
        std::fprintf(stderr, "TarvoLogging: cannot build the classification pattern %s\n", pattern);
        std::abort();
      }
    }
    return built;
  }();
  // index must be 0, 1 or 2; it is not checked.
  return *(*patterns)[static_cast<std::size_t>(index)];
}

// Tab through carriage return (bytes 9 to 13) and space, the ASCII members of Unicode White_Space.
bool isAsciiWhitespace(std::uint8_t byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// A matcher that cannot be made or a search that fails counts as no match, which lets Sensitive
// fall through to bothBoundaries.
bool matches(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(0, status);
  return U_SUCCESS(status) && found;
}

// The state shared by the setter and the list builder; used turns true when the list is built and
// stays true.
struct RedactionNames {
  platform::Mutex mutex;
  std::optional<UserNames> override TARVO_GUARDED_BY(mutex);
  bool used TARVO_GUARDED_BY(mutex) = false;
};

RedactionNames& redactionNames() {
  static RedactionNames* const names = new RedactionNames();
  return *names;
}

}  // namespace

Escaped::Escaped(std::string_view raw) {
  string.reserve(raw.size());
  // One pass gives the same result as the sixteen replacements in turn, backslash first:
  // no added backslash is ever escaped again.
  constexpr std::string_view special = "\\-[]/{}()*+?.^$|";
  for (const char character : raw) {
    if (special.find(character) != std::string_view::npos) string.push_back('\\');
    string.push_back(character);
  }
}

// Pattern 0 must come first, since text it matches also matches patterns 1 and 2. Example "J.": it
// starts at a boundary but ends after a non-word character, so only pattern 2 matches, giving
// rightBoundary and the pattern "\bJ\.\B". Empty text matches none and stays bothBoundaries.
Sensitive::Sensitive(std::string_view raw) : kind_(Case::bothBoundaries), escaped_(raw) {
  const icu::UnicodeString text = unicode(raw);
  if (matches(classificationPattern(0), text)) {
    kind_ = Case::noBoundaries;
  } else if (matches(classificationPattern(1), text)) {
    kind_ = Case::leftBoundary;
  } else if (matches(classificationPattern(2), text)) {
    kind_ = Case::rightBoundary;
  }
}

std::string Sensitive::pattern() const {
  const bool wordBefore = kind_ == Case::noBoundaries || kind_ == Case::rightBoundary;
  const bool wordAfter = kind_ == Case::noBoundaries || kind_ == Case::leftBoundary;
  return std::string(wordBefore ? "\\b" : "\\B") + escaped_.string + (wordAfter ? "\\b" : "\\B");
}

UserNames currentUserNames() {
  UserNames names;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A failed lookup, or an entry larger than the 16384-byte buffer, leaves both names empty;
  // redact skips such entries.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return names;
  names.shortName = entry.pw_name ? entry.pw_name : "";
  const std::string gecos = entry.pw_gecos ? entry.pw_gecos : "";
  // With no comma, find gives npos and the whole field is kept; "Ann Lee,Room 4" gives "Ann Lee".
  names.fullName = gecos.substr(0, gecos.find(','));
  return names;
}

bool setRedactionUserNamesBeforeFirstUse(UserNames names) {
  RedactionNames& state = redactionNames();
  platform::MutexLock lock(state.mutex);
  // Once the list exists the override can no longer affect it; a second call before that replaces
  // the first override.
  if (state.used) return false;
  state.override = std::move(names);
  return true;
}

const std::vector<Sensitive>& redactionList() {
  // The lock is held while the override is read and used is set, so a concurrent setter either
  // lands first and is used, or sees used and returns false. The full name comes first and is
  // replaced before the short name is searched.
  static const std::vector<Sensitive>* const list = [] {  // never destroyed, as the patterns
    RedactionNames& state = redactionNames();
    platform::MutexLock lock(state.mutex);
    state.used = true;
    const UserNames names = state.override ? *state.override : currentUserNames();
    return new std::vector<Sensitive>{Sensitive(names.fullName), Sensitive(names.shortName)};
  }();
  return *list;
}

// Plain ASCII is tested byte by byte; anything else is decoded.
std::string_view withoutSurroundingWhitespace(std::string_view text) {
  // Each loop stops at the first byte that is not whitespace, and a malformed UTF-8 sequence
  // (negative character) stops it the same way.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    if (bytes[start] < 0x80) {
      if (!isAsciiWhitespace(bytes[start])) break;
      ++start;
      continue;
    }
    std::int32_t next = start;
    UChar32 character;
    U8_NEXT(bytes, next, length, character);
    if (character < 0 || !u_isUWhiteSpace(character)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    if (bytes[end - 1] < 0x80) {
      if (!isAsciiWhitespace(bytes[end - 1])) break;
      --end;
      continue;
    }
    std::int32_t previous = end;
    UChar32 character;
    // start is the lower bound, so decoding never reaches back into the prefix already trimmed.
    U8_PREV(bytes, start, previous, character);
    if (character < 0 || !u_isUWhiteSpace(character)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
  return std::string(withoutSurroundingWhitespace(text));
}

std::string redact(std::string_view text, const std::vector<Sensitive>& list) {
  // A text of only whitespace returns an empty string, not the text.
  if (withoutSurroundingWhitespace(text).empty()) return {};
  icu::UnicodeString result = unicode(text);
  for (const Sensitive& sensitive : list) {
    // Entries of only whitespace, including empty names, are skipped.
    if (withoutSurroundingWhitespace(sensitive.escaped().string).empty()) continue;
    const std::unique_ptr<icu::RegexPattern> pattern = compile(unicode(sensitive.pattern()));
    if (!pattern) continue;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString replaced;
    {
      std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(result, status));
      if (U_SUCCESS(status)) replaced = matcher->replaceAll(icu::UnicodeString(u"[REDACTED]"), status);
    }
    // A failed replaceAll leaves the text as the earlier entries made it.
    if (U_SUCCESS(status)) result = std::move(replaced);
  }
  return utf8(result);
}

// The first call builds the process-wide list, after which name overrides are refused.
std::string redact(std::string_view text) { return redact(text, redactionList()); }

}  // namespace TarvoLogging
