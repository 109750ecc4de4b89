#include "Orvalis/PrettyDescriber.hpp"

#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#ifndef ORVALIS_ISSUE_TRACKER_ADDRESS
#error "ORVALIS_ISSUE_TRACKER_ADDRESS is set by the build (CMake cache variable of the same name)"
#endif

namespace Orvalis {

using platform::AnyValue;
using platform::DisplayStyle;
using platform::Mirror;

namespace {

// A C-library zone becomes, for one instant, the fixed offset localtime_r reports for it.
icu::TimeZone* icuZone(const TimeZone& zone, double timeIntervalSince1970) {
  if (!zone.followsCLibrary()) return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.identifier()));
  const auto seconds = static_cast<std::time_t>(std::floor(timeIntervalSince1970));
  std::tm local{};
  const long offset = ::localtime_r(&seconds, &local) != nullptr ? local.tm_gmtoff : 0;
  return new icu::SimpleTimeZone(static_cast<int32_t>(offset * 1000), icu::UnicodeString::fromUTF8(zone.identifier()));
}

std::string formatDate(double timeIntervalSince1970, const TimeZone& timeZone, bool debug) {
  UErrorCode status = U_ZERO_ERROR;
  // A new formatter for each date, every setting but pattern and zone left at its default.
  icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(debug ? "yyyy-MM-dd HH:mm:ss ZZZZZ" : "yyyy-MM-dd HH:mm:ss"),
                                  status);
  if (U_FAILURE(status)) return AnyValue(platform::Date::fromTimeIntervalSince1970(timeIntervalSince1970)).defaultText();
  formatter.adoptTimeZone(icuZone(timeZone, timeIntervalSince1970));
  icu::UnicodeString formatted;
  formatter.format(static_cast<UDate>(timeIntervalSince1970 * 1000.0), formatted);
  std::string text;
  formatted.toUTF8String(text);
  return text;
}

// One call of describe(): the describer plus the objects whose rendering is under way.
class Rendering {
 public:
  Rendering(const PrettyDescriber& describer, bool debug) : describer_(describer), debug_(debug) {}

  std::string render(const AnyValue& value) {
    const void* identity = value.objectIdentity();
    if (identity != nullptr) {
      if (std::find(objectsInProgress_.begin(), objectsInProgress_.end(), identity) != objectsInProgress_.end()) {
        return "<< cycle: " + value.typeName() + " >>";
      }
      objectsInProgress_.push_back(identity);
    }
    std::string text = renderUnguarded(value);
    if (identity != nullptr) objectsInProgress_.pop_back();
    return text;
  }

 private:
  std::string renderUnguarded(const AnyValue& value) {
    const Mirror mirror = describer_.mirrorProvider->reflect(value);
    const auto& children = mirror.children();
    const auto style = mirror.displayStyle();
    if (!style) return renderObject(value, mirror);
    switch (*style) {
      case DisplayStyle::enumeration:
        return renderEnumeration(value, mirror);
      case DisplayStyle::tuple: {
        TupleElements elements;
        elements.reserve(children.size());
        for (const auto& child : children) {
          const bool positional = !child.label || (!child.label->empty() && child.label->front() == '.');
          elements.emplace_back(positional ? std::nullopt : child.label, render(child.value));
        }
        return formatter().formatTuple(elements);
      }
      case DisplayStyle::optional: {
        if (children.empty()) return "nil";
        std::string text = render(children.front().value);
        return debug_ ? "Optional(" + text + ")" : text;
      }
      case DisplayStyle::collection:
        return formatter().formatCollection(renderChildren(children));
      case DisplayStyle::dictionary:
        return renderDictionary(value, mirror);
      case DisplayStyle::set: {
        std::vector<std::string> texts = renderChildren(children);
        sortTexts(texts);
        std::string text = formatter().formatCollection(texts);
        return debug_ ? "Set(" + text + ")" : text;
      }
      case DisplayStyle::structure:
      case DisplayStyle::classInstance:
        return renderObject(value, mirror);
    }
    return renderObject(value, mirror);
  }

  std::vector<std::string> renderChildren(const std::vector<Mirror::Child>& children) {
    std::vector<std::string> texts;
    texts.reserve(children.size());
    for (const auto& child : children) texts.push_back(render(child.value));
    return texts;
  }

  std::string renderObject(const AnyValue& value, const Mirror& mirror) {
    if (value.is<RedactedValue>()) return "[REDACTED]";
    if (auto text = leafText(value, debug_)) return *text;
    const auto& children = mirror.children();
    if (!debug_ && children.size() == 1) {
      if (auto text = leafText(children.front().value, false)) return *text;
    }
    ObjectFields fields;
    fields.reserve(children.size());
    for (const auto& child : children) fields.emplace_back(child.label.value_or("-"), render(child.value));
    return formatter().formatObject(mirror.subjectTypeName(), fields);
  }

  std::string renderEnumeration(const AnyValue& value, const Mirror& mirror) {
    const std::string typeName = debug_ ? mirror.subjectTypeName() : std::string();
    const auto& children = mirror.children();
    if (children.empty()) return typeName + "." + value.defaultText();
    const std::string defaultText = value.defaultText();
    const auto parenthesis = defaultText.find('(');
    if (parenthesis == std::string::npos) return reportFailure(PrettyDescriberError::unknownError(value));
    const std::string head = typeName + "." + defaultText.substr(0, parenthesis);
    return head + "(" + removingEnclosingParentheses(render(children.front().value)) + ")";
  }

  std::string renderDictionary(const AnyValue& value, const Mirror& mirror) {
    DictionaryEntries entries;
    entries.reserve(mirror.children().size());
    for (const auto& child : mirror.children()) {
      const Mirror entry = describer_.mirrorProvider->reflect(child.value);
      if (entry.children().size() < 2) return reportFailure(PrettyDescriberError::failedExtractKeyValue(value));
      std::string key = render(entry.children()[0].value);
      entries.emplace_back(std::move(key), render(entry.children()[1].value));
    }
    return formatter().formatDictionary(entries);
  }

  std::optional<std::string> leafText(const AnyValue& value, bool debug) const {
    if (const std::string* text = value.text()) return "\"" + *text + "\"";
    if (auto url = value.urlAbsoluteString()) return debug ? "URL(\"" + *url + "\")" : *url;
    if (auto date = value.dateTimeIntervalSince1970()) {
      std::string text = formatDate(*date, describer_.timeZone, debug);
      return debug ? "Date(\"" + text + "\")" : text;
    }
    if (debug) {
      if (auto text = value.debugDescription()) return text;
      return value.description();
    }
    if (auto text = value.description()) return text;
    return value.debugDescription();
  }

  static std::string reportFailure(const PrettyDescriberError& error) {
    std::cout << fatalErrorReport(error) << std::flush;
    return error.description();
  }

  const PrettyFormatterProtocol& formatter() const { return *describer_.formatter; }

  const PrettyDescriber& describer_;
  const bool debug_;
  std::vector<const void*> objectsInProgress_;
};

std::shared_ptr<const PrettyFormatterProtocol> makeFormatter(const PrettyFormatter& choice) {
  if (choice.kind() == PrettyFormatter::Case::singleline) return std::make_shared<SinglelineFormatter>();
  return std::make_shared<MultilineFormatter>(choice.indentSize().value_or(0));
}

}  // namespace

namespace {

bool icuKnows(const std::string& identifier) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
  return *zone != icu::TimeZone::getUnknown();
}

// The zone name of a file of the zone database, through links: ".../zoneinfo/Asia/Kolkata" and
// ".../zoneinfo/posix/Asia/Kolkata" name "Asia/Kolkata".
std::optional<std::string> zoneNameOfFile(const std::filesystem::path& file) {
  std::error_code error;
  const std::string resolved = std::filesystem::canonical(file, error).string();
  if (error) return std::nullopt;
  const auto folder = resolved.rfind("/zoneinfo/");
  if (folder == std::string::npos) return std::nullopt;
  std::string name = resolved.substr(folder + std::strlen("/zoneinfo/"));
  for (const char* prefix : {"posix/", "right/"}) {
    if (name.rfind(prefix, 0) == 0) name.erase(0, std::strlen(prefix));
  }
  return name;
}

std::filesystem::path zoneDatabase() {
  const char* folder = std::getenv("TZDIR");
  return folder != nullptr && folder[0] == '/' ? folder : "/usr/share/zoneinfo";
}

}  // namespace

TimeZone TimeZone::current() {
  ::tzset();  // rendering a C-library zone asks localtime_r, which reads TZ only through tzset
  const char* variable = std::getenv("TZ");
  if (variable != nullptr && variable[0] == '\0') return utc();  // the C library's reading of an empty TZ

  std::optional<std::string> name;
  if (variable == nullptr) {
    name = zoneNameOfFile("/etc/localtime");
  } else {
    const std::string value = variable[0] == ':' ? variable + 1 : variable;
    const std::filesystem::path file = !value.empty() && value[0] == '/' ? std::filesystem::path(value) : zoneDatabase() / value;
    if (std::filesystem::is_regular_file(file)) name = zoneNameOfFile(file);
    if (!name && variable[0] != ':' && value[0] != '/') return TimeZone(value, true);  // a POSIX rule
  }
  if (name && icuKnows(*name)) return TimeZone(*name);
  if (variable == nullptr) {
    // /etc/localtime is a copy rather than a link: ICU compares it with the database.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString identifier;
    zone->getID(identifier);
    std::string text;
    identifier.toUTF8String(text);
    if (icuKnows(text)) return TimeZone(text);
  }
  return TimeZone(variable != nullptr ? variable : "localtime", true);
}

std::string PrettyDescriberError::description() const {
  return kind_ == Case::notSupported ? "<< not supported >>" : "<< unknown error >>";
}

std::optional<std::string> PrettyDescriberError::errorDescription() const {
  switch (kind_) {
    case Case::notSupported: return "Not supported:\n" + value_.dump();
    case Case::failedExtractKeyValue: return "Extract key or value is failed:\n" + value_.dump();
    case Case::unknownError: return "Unknown error:\n" + value_.dump();
  }
  return std::nullopt;
}

std::string_view issueTrackerAddress() { return ORVALIS_ISSUE_TRACKER_ADDRESS; }

std::string fatalErrorReport(const PrettyDescriberError& error) {
  const std::string rule(57, '-');
  return "\n" + rule + "\n" + "Fatal error in Orvalis.\n" + rule + "\n" + error.errorDescription().value_or("") + "\n" +
         "Please report issue from below:\n" + std::string(issueTrackerAddress()) + "\n" + rule + "\n" + "\n";
}

PrettyDescriber::PrettyDescriber(const PrettyFormatter& formatterChoice, TimeZone zone,
                                 std::shared_ptr<const MirrorProvider> provider)
    : formatter(makeFormatter(formatterChoice)), timeZone(std::move(zone)), mirrorProvider(std::move(provider)) {}

std::string PrettyDescriber::describe(const AnyValue& value, bool debug) const {
  return Rendering(*this, debug).render(value);
}

}  // namespace Orvalis
