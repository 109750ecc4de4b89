#include "Orvalis/PrettyDescriber.hpp"

#include "Orvalis/Layout.hpp"

#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <iostream>
#include <typeinfo>
#include <utility>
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

// One call of describe(): the describer, the layout it writes through (StreamingLayout or
// FormatterLayout) and the objects whose rendering is under way.
template <typename Layout>
class Rendering {
 public:
  Rendering(const PrettyDescriber& describer, bool debug, Layout& layout)
      : describer_(describer),
        debug_(debug),
        standardMirrors_(dynamic_cast<const DefaultMirrorProvider*>(describer.mirrorProvider.get()) != nullptr),
        layout_(&layout) {}

  void render(const AnyValue& value) {
    const void* identity = value.objectIdentity();
    if (identity != nullptr) {
      if (std::find(objectsInProgress_.begin(), objectsInProgress_.end(), identity) != objectsInProgress_.end()) {
        layout_->leaf("<< cycle: " + value.typeName() + " >>");
        return;
      }
      objectsInProgress_.push_back(identity);
    }
    renderUnguarded(value);
    if (identity != nullptr) objectsInProgress_.pop_back();
  }

 private:
  using BlockKind = detail::BlockKind;

  // Parts that must exist on their own before they are placed (sorted, or trimmed) are rendered
  // into the text of their level: the parts of one block one after another, each part's own
  // such parts one level deeper. A level keeps its text's capacity and its layout for the whole
  // rendering, so a part rendered apart allocates nothing once the levels have grown. A deque,
  // as a level's layout refers to its text.
  struct ApartLevel {
    detail::TextBuffer text;
    std::optional<Layout> layout;
    std::vector<detail::EntrySpans> entries;
    std::vector<std::size_t> order;
  };

  // The level whose text takes the parts rendered apart from where the rendering is now.
  ApartLevel& apartLevel() {
    if (apartDepth_ == apartLevels_.size()) {
      ApartLevel& created = apartLevels_.emplace_back();
      created.layout.emplace(layout_->apart(created.text));
    }
    return apartLevels_[apartDepth_];
  }

  // Renders `value` at the end of the current level's text; where it is in that text.
  detail::TextSpan renderApartInLevel(const AnyValue& value) {
    ApartLevel& level = apartLevel();
    level.layout->restart();
    const std::size_t start = level.text.size();
    Layout* const outer = std::exchange(layout_, &*level.layout);
    ++apartDepth_;
    render(value);
    --apartDepth_;
    layout_ = outer;
    return {start, level.text.size() - start};
  }

  // The text of a part rendered apart, on its own.
  std::string renderApart(const AnyValue& value) {
    const detail::TextSpan span = renderApartInLevel(value);
    detail::TextBuffer& text = apartLevels_[apartDepth_].text;
    std::string result(text.view().substr(span.offset, span.size));
    text.truncate(span.offset);
    return result;
  }

  // The mirror the provider gives. The standard one is taken from a borrowed view: every value
  // rendered is a part of the one describe() was given, which outlives the rendering, so
  // neither the mirror nor its children need a share in it.
  [[nodiscard]] Mirror reflect(const AnyValue& value) const {
    return standardMirrors_ ? value.borrowed().mirror() : describer_.mirrorProvider->reflect(value);
  }

  void renderUnguarded(const AnyValue& value) {
    // What the standard mirror would say of such a value is known without building it: no
    // style and no children, which is the object path without fields.
    if (standardMirrors_ && value.hasBareMirror()) return renderBare(value);
    const Mirror mirror = reflect(value);
    const auto& children = mirror.children();
    const auto style = mirror.displayStyle();
    if (!style) return renderObject(value, mirror);
    switch (*style) {
      case DisplayStyle::enumeration:
        return renderEnumeration(value, mirror);
      case DisplayStyle::tuple: {
        layout_->openBlock(BlockKind::tuple, {}, children.size());
        for (const auto& child : children) {
          const bool positional = !child.label || (!child.label->empty() && child.label->front() == '.');
          layout_->beginPart(positional ? std::nullopt : std::optional<std::string_view>(*child.label));
          render(child.value);
        }
        return layout_->closeBlock();
      }
      case DisplayStyle::optional: {
        if (children.empty()) return layout_->leaf("nil");
        if (debug_) layout_->leaf("Optional(");
        render(children.front().value);
        if (debug_) layout_->leaf(")");
        return;
      }
      case DisplayStyle::collection: {
        layout_->openBlock(BlockKind::collection, {}, children.size());
        for (const auto& child : children) {
          layout_->beginPart(std::nullopt);
          render(child.value);
        }
        return layout_->closeBlock();
      }
      case DisplayStyle::dictionary:
        return renderDictionary(value, mirror);
      case DisplayStyle::set: {
        std::vector<std::string> texts;
        texts.reserve(children.size());
        for (const auto& child : children) texts.push_back(renderApart(child.value));
        sortTexts(texts);
        if (debug_) layout_->leaf("Set(");
        layout_->collection(texts);
        if (debug_) layout_->leaf(")");
        return;
      }
      case DisplayStyle::structure:
      case DisplayStyle::classInstance:
        return renderObject(value, mirror);
    }
    renderObject(value, mirror);
  }

  // The object path of a value whose mirror has neither style nor children. A RedactedValue's
  // mirror has the struct style, so such a value is never one.
  void renderBare(const AnyValue& value) {
    if (renderLeaf(value, debug_)) return;
    layout_->openBlock(BlockKind::object, value.typeName(), 0);
    layout_->closeBlock();
  }

  void renderObject(const AnyValue& value, const Mirror& mirror) {
    if (value.is<RedactedValue>()) return layout_->leaf("[REDACTED]");
    if (renderLeaf(value, debug_)) return;
    const auto& children = mirror.children();
    if (!debug_ && children.size() == 1 && renderLeaf(children.front().value, false)) return;
    layout_->openBlock(BlockKind::object, mirror.subjectTypeName(), children.size());
    for (const auto& child : children) {
      layout_->beginPart(child.label ? std::string_view(*child.label) : std::string_view("-"));
      render(child.value);
    }
    layout_->closeBlock();
  }

  void renderEnumeration(const AnyValue& value, const Mirror& mirror) {
    const std::string typeName = debug_ ? mirror.subjectTypeName() : std::string();
    const auto& children = mirror.children();
    if (children.empty()) return layout_->leaf(typeName + "." + value.defaultText());
    const std::string defaultText = value.defaultText();
    const auto parenthesis = defaultText.find('(');
    if (parenthesis == std::string::npos) return layout_->leaf(reportFailure(PrettyDescriberError::unknownError(value)));
    const std::string payload = removingEnclosingParentheses(renderApart(children.front().value));
    layout_->leaf(typeName + "." + defaultText.substr(0, parenthesis) + "(" + payload + ")");
  }

  // Keys and values are rendered apart into the current level's text, where the layout reads
  // them to order and place them; the level is given back after.
  void renderDictionary(const AnyValue& value, const Mirror& mirror) {
    ApartLevel& level = apartLevel();
    const std::size_t start = level.text.size();
    std::vector<detail::EntrySpans>& entries = level.entries;
    entries.clear();
    for (const auto& child : mirror.children()) {
      const Mirror entry = reflect(child.value);
      if (entry.children().size() < 2) {
        level.text.truncate(start);
        return layout_->leaf(reportFailure(PrettyDescriberError::failedExtractKeyValue(value)));
      }
      const detail::TextSpan key = renderApartInLevel(entry.children()[0].value);
      const detail::TextSpan text = renderApartInLevel(entry.children()[1].value);
      entries.push_back({{key.offset - start, key.size}, {text.offset - start, text.size}});
    }
    layout_->dictionary(level.text.view().substr(start), entries, level.order);
    level.text.truncate(start);
  }

  // Texts, URLs, dates and values that describe themselves; false for anything else.
  bool renderLeaf(const AnyValue& value, bool debug) {
    if (const std::string* text = value.text()) {
      layout_->leaf("\"");
      layout_->leaf(*text);
      layout_->leaf("\"");
      return true;
    }
    if (auto url = value.urlAbsoluteString()) {
      layout_->leaf(debug ? "URL(\"" + *url + "\")" : *url);
      return true;
    }
    if (auto date = value.dateTimeIntervalSince1970()) {
      std::string text = formatDate(*date, describer_.timeZone, debug);
      layout_->leaf(debug ? "Date(\"" + text + "\")" : text);
      return true;
    }
    if (renderInteger<int, long, long long, unsigned, unsigned long, unsigned long long>(value)) return true;
    auto text = debug ? value.debugDescription() : value.description();
    if (!text) text = debug ? value.description() : value.debugDescription();
    if (!text) return false;
    layout_->leaf(*text);
    return true;
  }

  // Integers, the commonest leaves, written from their digits without a string in between:
  // their description and debug description are std::to_string's text, the same digits. The
  // type is recognised by the address of its type_info, one object for a fundamental type (a
  // different address would only miss the shortcut).
  template <typename... Integers>
  bool renderInteger(const AnyValue& value) {
    const std::type_info* const type = &value.storedType();
    return ((type == &typeid(Integers) && (writeDigits(*static_cast<const Integers*>(value.storage().get())), true)) || ...);
  }

  template <typename Integer>
  void writeDigits(Integer number) {
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    layout_->leaf(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  static std::string reportFailure(const PrettyDescriberError& error) {
    std::cout << fatalErrorReport(error) << std::flush;
    return error.description();
  }

  const PrettyDescriber& describer_;
  const bool debug_;
  // The provider is DefaultMirrorProvider (a final class), whose mirrors are the values'
  // standard ones.
  const bool standardMirrors_;
  Layout* layout_;
  std::vector<const void*> objectsInProgress_;
  std::deque<ApartLevel> apartLevels_;
  std::size_t apartDepth_ = 0;
};

// Renders `value` into `out` through the layout of the describer's formatter.
void renderInto(const PrettyDescriber& describer, const AnyValue& value, bool debug, detail::TextBuffer& out) {
  if (auto streaming = detail::StreamingLayout::of(*describer.formatter, out)) {
    Rendering<detail::StreamingLayout>(describer, debug, *streaming).render(value);
  } else {
    detail::FormatterLayout layout(out, *describer.formatter);
    Rendering<detail::FormatterLayout>(describer, debug, layout).render(value);
  }
}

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
  // Rendered into a buffer that keeps its capacity between calls on this thread, so a large
  // text does not regrow from nothing every time; a describe() called while rendering (from a
  // provider, say) gets a buffer of its own.
  struct ReusedBuffer {
    detail::TextBuffer text;
    bool busy = false;
  };
  thread_local ReusedBuffer reused;
  if (reused.busy) {
    detail::TextBuffer text;
    renderInto(*this, value, debug, text);
    return text.take();
  }
  reused.busy = true;
  struct Release {
    ReusedBuffer& buffer;
    ~Release() {
      if (buffer.text.capacity() > (std::size_t{1} << 20)) buffer.text.release();  // no outsized buffer for good
      buffer.busy = false;
    }
  } release{reused};
  reused.text.clear();
  renderInto(*this, value, debug, reused.text);
  return std::string(reused.text.view());
}

}  // namespace Orvalis
