/*
 * Implements Pretty's print operations. Each print builds a header from the prefix and label, then
 * renders every value with a new PrettyDescriber (current time zone, default mirror provider). It
 * joins the renderings with the separator and passes the text to output(). The detail overloads
 * back the P, PD, PP and PPD operators; each copies standardOption() and prints one value. The
 * single-line and multi-line paths differ only in header shape, formatter and indent size.
 */
#include "Orvalis/Pretty.hpp"

#include <iostream>

#include "SystemLog/SystemLog.hpp"

namespace Orvalis {

namespace {

std::string render(const Pretty::Values& values, std::string_view separator, std::string header,
                   const PrettyFormatter& formatter, bool debug) {
  // The header starts the text, so with no values the result is the header alone: label "x" in
  // single-line gives "x: ".
  std::string text = std::move(header);
  for (std::size_t index = 0; index < values.size(); ++index) {
    if (index > 0) text += separator;
    // A describer per value, so TimeZone::current() (and its tzset) runs again for each value
    // rendered.
    const PrettyDescriber describer(formatter, TimeZone::current(), std::make_shared<DefaultMirrorProvider>());
    text += describer.describe(values[index], debug);
  }
  return text;
}

}  // namespace

Pretty::Option& Pretty::standardOption() {
  // A function-local static is built once, on the first call, and every later call returns the
  // same object.
  static Option option(std::nullopt, 4, OutputStrategy::print);
  return option;
}

std::string Pretty::singlelineHeader(const std::optional<std::string>& prefix, const Label& label) {
  // For example, prefix "app" and label "x" give "app x: ", while prefix "app" alone gives "app "
  // with no colon.
  if (prefix && label) return *prefix + " " + *label + ": ";
  if (prefix) return *prefix + " ";
  if (label) return *label + ": ";
  return {};
}

std::string Pretty::multilineHeader(const std::optional<std::string>& prefix, const Label& label) {
  // The multi-line header ends in a line feed so the value starts on its own line, e.g. "app
  // x:\n".
  if (prefix && label) return *prefix + " " + *label + ":\n";
  if (prefix) return *prefix + "\n";
  if (label) return *label + ":\n";
  return {};
}

std::string Pretty::renderSingleline(const Label& label, const Values& values, std::string_view separator,
                                     const std::optional<std::string>& prefix, bool debug) {
  return render(values, separator, singlelineHeader(prefix, label), PrettyFormatter::singleline(), debug);
}

std::string Pretty::renderMultiline(const Label& label, const Values& values, std::string_view separator,
                                    const std::optional<std::string>& prefix, std::int64_t indentSize, bool debug) {
  return render(values, separator, multilineHeader(prefix, label), PrettyFormatter::multiline(indentSize), debug);
}

void Pretty::output(const std::string& text, OutputStrategy strategy) {
  // The system log of this platform has no version that lacks it: osLog always goes there.
  if (strategy == OutputStrategy::osLog) {
    // The text goes as one message with no line feed appended, unlike the print path below.
    platform::systemLog(text);
    return;
  }
  // Flushed so each print reaches standard output at once.
  std::cout << text << '\n' << std::flush;
}

void Pretty::printSingleline(const Label& label, const Values& values, std::string_view separator,
                             const Option& option) {
  output(renderSingleline(label, values, separator, option.prefix, false), option.outputStrategy);
}

void Pretty::printSinglelineDebug(const Label& label, const Values& values, std::string_view separator,
                                  const Option& option) {
  output(renderSingleline(label, values, separator, option.prefix, true), option.outputStrategy);
}

void Pretty::printMultiline(const Label& label, const Values& values, std::string_view separator,
                            const Option& option) {
  output(renderMultiline(label, values, separator, option.prefix, option.indentSize, false), option.outputStrategy);
}

void Pretty::printMultilineDebug(const Label& label, const Values& values, std::string_view separator,
                                 const Option& option) {
  output(renderMultiline(label, values, separator, option.prefix, option.indentSize, true), option.outputStrategy);
}

namespace detail {

void printWithStandardOption(const P& printer, const platform::AnyValue& value) {
  // This is a copy, so the print uses the option as it stood when read.
  const Pretty::Option option = Pretty::standardOption();
  // With a single value, the " " separator is never inserted, since render adds it only before the
  // second value.
  Pretty::printSingleline(printer.label, {value}, " ", option);
}

void printWithStandardOption(const PD& printer, const platform::AnyValue& value) {
  const Pretty::Option option = Pretty::standardOption();
  Pretty::printSinglelineDebug(printer.label, {value}, " ", option);
}

void printWithStandardOption(const PP& printer, const platform::AnyValue& value) {
  const Pretty::Option option = Pretty::standardOption();
  // The "\n" separator is likewise never used for one value; the line break after the label comes
  // from multilineHeader.
  Pretty::printMultiline(printer.label, {value}, "\n", option);
}

void printWithStandardOption(const PPD& printer, const platform::AnyValue& value) {
  const Pretty::Option option = Pretty::standardOption();
  Pretty::printMultilineDebug(printer.label, {value}, "\n", option);
}

}  // namespace detail
}  // namespace Orvalis
