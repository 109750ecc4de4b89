// Printing values: the pretty-printer's entry points for code that wants to see a value.
//
//   Pretty                 class-level print and write operations: render values with a fresh
//                          describer (current time zone, standard mirrors) and send the text
//                          to standard output, the system log, or a caller's text stream.
//   Pretty::Option         prefix, indent size and output strategy of a print.
//   Pretty::standardOption()  the process-wide option the operators use.
//   P, PD, PP, PPD         operator types: `makeP << value`, `makeP("label") << value` and
//                          `P("label") << value` print one value with standardOption():
//                            P    single-line          PD   single-line, debug
//                            PP   multi-line           PPD  multi-line, debug
//
// Text layout: a header (prefix and label) and the values' renderings joined by the
// separator. The single-line header is "prefix label: ", the multi-line one "prefix label:\n"
// (each part only when present; "prefix " / "prefix\n" without a label).
//
// Output: `print` writes the text and a line feed to standard output; `osLog` writes it as
// one message to the system log (available on every Linux, so osLog always goes there).
//
// Thread safety: every print builds its own describer and formatter. standardOption() is
// created once, thread-safely; replacing it while another thread prints is a data race.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Orvalis/PrettyDescriber.hpp"

namespace Orvalis {

// What the write operations accept: a std::ostream, a std::string (appended to), or any type
// with write(std::string_view).
template <typename Stream>
concept TextOutputStream = std::derived_from<Stream, std::ostream> || std::same_as<Stream, std::string> ||
                           requires(Stream& stream, std::string_view text) { stream.write(text); };

class Pretty {
 public:
  struct Option {
    enum class OutputStrategy { osLog, print };

    Option(std::optional<std::string> prefixText, std::int64_t indent, OutputStrategy strategy)
        : prefix(std::move(prefixText)), indentSize(indent), outputStrategy(strategy) {}

    std::optional<std::string> prefix;
    std::int64_t indentSize;
    OutputStrategy outputStrategy;

    friend bool operator==(const Option&, const Option&) = default;
  };
  using OutputStrategy = Option::OutputStrategy;
  using Label = std::optional<std::string>;
  using Values = std::vector<platform::AnyValue>;

  Pretty() = delete;

  // Created on first use: no prefix, indent size 4, print. Read and replace through the
  // reference; the operators read it at each use.
  [[nodiscard]] static Option& standardOption();

  static void printSingleline(const Label& label, const Values& values, std::string_view separator = " ",
                              const Option& option = standardOption());
  static void printSinglelineDebug(const Label& label, const Values& values, std::string_view separator = " ",
                                   const Option& option = standardOption());
  static void printMultiline(const Label& label, const Values& values, std::string_view separator = "\n",
                             const Option& option = standardOption());
  static void printMultilineDebug(const Label& label, const Values& values, std::string_view separator = "\n",
                                  const Option& option = standardOption());

  // The rendered text and a line feed into `stream`; option.outputStrategy is not used.
  template <TextOutputStream Stream>
  static void writeSingleline(const Label& label, const Values& values, std::string_view separator,
                              const Option& option, Stream& stream) {
    write(renderSingleline(label, values, separator, option.prefix, false), stream);
  }
  template <TextOutputStream Stream>
  static void writeSinglelineDebug(const Label& label, const Values& values, std::string_view separator,
                                   const Option& option, Stream& stream) {
    write(renderSingleline(label, values, separator, option.prefix, true), stream);
  }
  template <TextOutputStream Stream>
  static void writeMultiline(const Label& label, const Values& values, std::string_view separator,
                             const Option& option, Stream& stream) {
    write(renderMultiline(label, values, separator, option.prefix, option.indentSize, false), stream);
  }
  template <TextOutputStream Stream>
  static void writeMultilineDebug(const Label& label, const Values& values, std::string_view separator,
                                  const Option& option, Stream& stream) {
    write(renderMultiline(label, values, separator, option.prefix, option.indentSize, true), stream);
  }

  // The header and the values, each rendered by a new describer, joined by the separator.
  [[nodiscard]] static std::string renderSingleline(const Label& label, const Values& values, std::string_view separator,
                                                    const std::optional<std::string>& prefix, bool debug);
  [[nodiscard]] static std::string renderMultiline(const Label& label, const Values& values, std::string_view separator,
                                                   const std::optional<std::string>& prefix, std::int64_t indentSize,
                                                   bool debug);
  [[nodiscard]] static std::string singlelineHeader(const std::optional<std::string>& prefix, const Label& label);
  [[nodiscard]] static std::string multilineHeader(const std::optional<std::string>& prefix, const Label& label);

  // print: text and a line feed to standard output; osLog: one system-log message.
  static void output(const std::string& text, OutputStrategy strategy);

 private:
  template <typename Stream>
  static void write(const std::string& text, Stream& stream) {
    if constexpr (std::derived_from<Stream, std::ostream>) {
      stream << text << '\n';
    } else if constexpr (std::same_as<Stream, std::string>) {
      stream += text;
      stream += '\n';
    } else {
      stream.write(text + "\n");
    }
  }
};

// The operator types: a label, and how the value on the right of `<<` is printed.
struct P {
  explicit P(std::optional<std::string> labelText) : label(std::move(labelText)) {}
  std::optional<std::string> label;
};
struct PP {
  explicit PP(std::optional<std::string> labelText) : label(std::move(labelText)) {}
  std::optional<std::string> label;
};
struct PD {
  explicit PD(std::optional<std::string> labelText) : label(std::move(labelText)) {}
  std::optional<std::string> label;
};
struct PPD {
  explicit PPD(std::optional<std::string> labelText) : label(std::move(labelText)) {}
  std::optional<std::string> label;
};

// The constructors as callables, so that `makeP << value` prints without a label.
inline const auto makeP = [](std::optional<std::string> label) { return P(std::move(label)); };
inline const auto makePP = [](std::optional<std::string> label) { return PP(std::move(label)); };
inline const auto makePD = [](std::optional<std::string> label) { return PD(std::move(label)); };
inline const auto makePPD = [](std::optional<std::string> label) { return PPD(std::move(label)); };

namespace detail {

template <typename Operator>
concept OperatorType = std::same_as<Operator, P> || std::same_as<Operator, PP> || std::same_as<Operator, PD> ||
                       std::same_as<Operator, PPD>;

// A callable from an optional label to exactly one of the operator types.
template <typename Maker>
concept OperatorMaker = !OperatorType<std::remove_cvref_t<Maker>> &&
                        std::is_invocable_v<const Maker&, std::optional<std::string>> &&
                        OperatorType<std::invoke_result_t<const Maker&, std::optional<std::string>>>;

void printWithStandardOption(const P& printer, const platform::AnyValue& value);
void printWithStandardOption(const PP& printer, const platform::AnyValue& value);
void printWithStandardOption(const PD& printer, const platform::AnyValue& value);
void printWithStandardOption(const PPD& printer, const platform::AnyValue& value);

}  // namespace detail

// `P("label") << value`: prints value with the operator's label.
template <detail::OperatorType Operator, typename Value>
void operator<<(const Operator& printer, const Value& value) {
  detail::printWithStandardOption(printer, platform::AnyValue(value));
}

// `makeP << value`: prints value without a label.
template <detail::OperatorMaker Maker, typename Value>
void operator<<(const Maker& maker, const Value& value) {
  detail::printWithStandardOption(std::invoke(maker, std::nullopt), platform::AnyValue(value));
}

}  // namespace Orvalis
