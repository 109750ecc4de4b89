// Rendering any value to text by reflection.
//
//   PrettyDescriber       walks a value through its mirror provider, renders texts, URLs,
//                         dates and self-describing values directly and hands the parts of
//                         everything else to its formatter. A value type.
//   MirrorProvider        the hook that decides what the describer sees of a value.
//   DefaultMirrorProvider the platform's standard mirror. The describer knows what it gives, so
//                         it walks the standard mirrors itself: borrowed from the value it was
//                         given (no reference counts) and not built at all for leaves.
//   RedactedValue         the marker a provider puts in place of a hidden value; renders as
//                         "[REDACTED]".
//   PrettyDescriberError  what goes wrong when a value cannot be rendered (an enumeration
//                         case whose payload cannot be found, a dictionary entry without key
//                         or value); the describer reports it on standard output and renders
//                         the error's description in the value's place.
//   TimeZone              the zone dates are rendered in (an ICU zone identifier).
//
// Reference cycles: an object (a value held by std::shared_ptr) met again inside its own
// rendering renders as "<< cycle: TypeName >>" instead of recursing without end.
//
// Costs: one pass into a buffer reused per thread; sets, dictionaries and enumeration
// payloads render their parts apart first (to sort or trim them), into texts kept for the
// call, one per nesting level. Any provider other than DefaultMirrorProvider is asked for
// every value, and its mirrors are built and shared.
//
// Thread safety: describe() changes nothing; a describer may render on any number of threads
// at once when its provider may (the formatters and DefaultMirrorProvider may). Replacing a
// field while another thread renders is a data race.
#pragma once

#include <boost/describe/class.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Error.hpp"
#include "Orvalis/Formatters.hpp"
#include "Reflection/Reflection.hpp"

namespace Orvalis {

// A time zone by ICU identifier ("UTC", "Asia/Tokyo"), or the C library's own local time for
// a TZ rule that names no zone ("JST-9", "<-03>3", "EST5EDT,M3.2.0,M11.1.0"): such a zone renders
// each date with the offset that localtime_r gives for it under the process's TZ. An identifier
// ICU does not know renders in GMT, as ICU's "unknown" zone does.
class TimeZone {
 public:
  explicit TimeZone(std::string identifier) : identifier_(std::move(identifier)) {}
  // The process's zone, resolved as the C library resolves it: TZ as a zone name, a POSIX rule
  // or a (":"-prefixed) path into the zone database; without TZ, the zone /etc/localtime names.
  [[nodiscard]] static TimeZone current();
  [[nodiscard]] static TimeZone utc() { return TimeZone("UTC"); }

  // The ICU identifier, or the TZ rule of a C-library zone.
  [[nodiscard]] const std::string& identifier() const { return identifier_; }
  [[nodiscard]] bool followsCLibrary() const { return followsCLibrary_; }
  friend bool operator==(const TimeZone&, const TimeZone&) = default;

 private:
  TimeZone(std::string identifier, bool followsCLibrary)
      : identifier_(std::move(identifier)), followsCLibrary_(followsCLibrary) {}

  std::string identifier_;
  bool followsCLibrary_ = false;
};

class MirrorProvider {
 public:
  virtual ~MirrorProvider() = default;
  // The mirror through which the describer sees `value`; asked for every value rendered,
  // nested ones included (DefaultMirrorProvider's answer the describer knows without asking).
  [[nodiscard]] virtual platform::Mirror reflect(const platform::AnyValue& value) const = 0;
};

struct DefaultMirrorProvider final : MirrorProvider {
  DefaultMirrorProvider() = default;
  [[nodiscard]] platform::Mirror reflect(const platform::AnyValue& value) const override { return value.mirror(); }
};

class PrettyDescriberError : public platform::Error {
 public:
  enum class Case { notSupported, failedExtractKeyValue, unknownError };

  [[nodiscard]] static PrettyDescriberError notSupported(platform::AnyValue value) {
    return PrettyDescriberError(Case::notSupported, std::move(value));
  }
  [[nodiscard]] static PrettyDescriberError failedExtractKeyValue(platform::AnyValue value) {
    return PrettyDescriberError(Case::failedExtractKeyValue, std::move(value));
  }
  [[nodiscard]] static PrettyDescriberError unknownError(platform::AnyValue value) {
    return PrettyDescriberError(Case::unknownError, std::move(value));
  }

  [[nodiscard]] Case kind() const { return kind_; }
  // The value concerned.
  [[nodiscard]] const platform::AnyValue& value() const { return value_; }

  // The case's position.
  [[nodiscard]] long code() const override { return static_cast<long>(kind_); }
  // "<< not supported >>" or "<< unknown error >>".
  [[nodiscard]] std::string description() const override;
  // "Not supported:\n", "Extract key or value is failed:\n" or "Unknown error:\n", then the
  // structural dump of the value.
  [[nodiscard]] std::optional<std::string> errorDescription() const override;

 private:
  PrettyDescriberError(Case kind, platform::AnyValue value) : kind_(kind), value_(std::move(value)) {}
  Case kind_;
  platform::AnyValue value_;
};

struct PrettyDescriber {
  // The marker of a hidden value: "[REDACTED]" in both modes. Its standard mirror is a
  // struct without children.
  struct RedactedValue {
    RedactedValue() = default;
    BOOST_DESCRIBE_CLASS(RedactedValue, (), (), (), ())
  };

  // singleline gives a new SinglelineFormatter, multiline(n) a new MultilineFormatter(n).
  PrettyDescriber(const PrettyFormatter& formatter, TimeZone timeZone, std::shared_ptr<const MirrorProvider> mirrorProvider);

  // The value's text; debug adds type names to enumeration cases and wraps optionals
  // ("Optional(...)"), sets ("Set(...)"), URLs ("URL(\"...\")") and dates ("Date(\"...\")",
  // with the offset from UTC). Never fails: a part that cannot be rendered writes the
  // fatal-error report to standard output and renders as the error's description.
  [[nodiscard]] std::string describe(const platform::AnyValue& value, bool debug) const;

  std::shared_ptr<const PrettyFormatterProtocol> formatter;
  TimeZone timeZone;
  std::shared_ptr<const MirrorProvider> mirrorProvider;
};

using RedactedValue = PrettyDescriber::RedactedValue;

// Where the fatal-error report asks to report problems: a build setting.
[[nodiscard]] std::string_view issueTrackerAddress();

// The text written to standard output when a value cannot be rendered, line feed included.
[[nodiscard]] std::string fatalErrorReport(const PrettyDescriberError& error);

}  // namespace Orvalis
