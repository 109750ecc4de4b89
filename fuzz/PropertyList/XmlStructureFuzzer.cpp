// XML property lists of up to several megabytes, generated from a short program in the input:
// deep and wide nesting, large texts, and markup hidden in comments, CDATA sections and
// processing instructions, in UTF-8 (with or without a byte-order mark) or UTF-16. A byte
// fuzzer with a small input limit never reaches such documents.
//
// What must hold: decoding never crashes; a document nested deeper than the limit is always
// refused; a well-formed document within the limits always decodes; what decodes writes back.
//
// The program: a first byte of flags, then operations of one byte, most with one argument
// byte; "repeat" runs the operations after it many times.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "PropertyList/Codec.hpp"

namespace {

constexpr std::size_t maximumTextSize = 8u << 20;
constexpr std::size_t depthLimit = 512;
constexpr std::size_t valueLimit = 1u << 18;

enum class Operation : std::uint8_t {
  openArray,
  openDictionary,
  close,
  boolean,
  integer,
  real,
  text,
  cdata,
  comment,
  instruction,
  data,
  date,
  repeat,
  uid,
  rawByte,
  strayKey,
  count,
};

struct Step {
  Operation operation;
  std::uint8_t argument;
};

class Generator {
 public:
  void run(const std::vector<Step>& steps) {
    for (std::size_t index = 0; index < steps.size() && text_.size() < maximumTextSize; ++index) {
      const Step& step = steps[index];
      if (step.operation != Operation::repeat) {
        emit(step);
        continue;
      }
      // repeat: the next (argument % 4 + 1) steps, 1024 times per unit of the following byte.
      const std::size_t length = step.argument % 4 + 1;
      const std::size_t times = index + 1 < steps.size() ? (steps[index + 1].argument + 1u) * 1024u : 0;
      const std::size_t first = index + 1;
      const std::size_t end = std::min(steps.size(), first + length);
      for (std::size_t round = 0; round < times && text_.size() < maximumTextSize; ++round) {
        for (std::size_t inner = first; inner < end; ++inner) {
          if (steps[inner].operation != Operation::repeat) emit(steps[inner]);
        }
      }
      index = end - 1;
    }
  }

  void finish(bool closeAll, bool wrapped) {
    if (closeAll) {
      while (!open_.empty()) emit({Operation::close, 0});
    }
    if (!open_.empty() || roots_ != 1) wellFormed_ = false;
    if (wrapped) text_ += "</plist>\n";
  }

  void start(bool wrapped) {
    text_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (wrapped) text_ += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">\n<plist version=\"1.0\">";
  }

  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] bool tooDeep() const { return tooDeep_; }
  // Well formed and within the limits, so that it must decode.
  [[nodiscard]] bool mustDecode() const { return wellFormed_ && !tooDeep_ && values_ <= valueLimit; }

 private:
  // What stands before every value: a key inside a dictionary; a second root is malformed.
  void beginValue() {
    ++values_;
    if (open_.empty()) {
      ++roots_;
      return;
    }
    if (open_.back() == 'd') text_ += "<key>k" + std::to_string(keys_++) + "</key>";
  }

  void emit(const Step& step) {
    const std::uint8_t argument = step.argument;
    switch (step.operation) {
      case Operation::openArray:
      case Operation::openDictionary:
        beginValue();
        text_ += step.operation == Operation::openArray ? "<array>" : "<dict>";
        open_.push_back(step.operation == Operation::openArray ? 'a' : 'd');
        if (open_.size() - 1 > depthLimit) tooDeep_ = true;
        break;
      case Operation::close:
        if (open_.empty()) {
          text_ += "</array>";
          wellFormed_ = false;
          break;
        }
        text_ += open_.back() == 'a' ? "</array>" : "</dict>";
        open_.pop_back();
        break;
      case Operation::boolean:
        beginValue();
        text_ += argument % 2 ? "<true/>" : "<false></false>";
        break;
      case Operation::integer: {
        beginValue();
        static const char* const forms[] = {"0", "-1", "0x7f", "+42", "18446744073709551615", "-9223372036854775808"};
        text_ += std::string("<integer>") + forms[argument % 6] + "</integer>";
        break;
      }
      case Operation::real: {
        beginValue();
        static const char* const forms[] = {"1.5", "-0.25e3", "nan", "+infinity", ".5", "1e-5"};
        text_ += std::string("<real>") + forms[argument % 6] + "</real>";
        break;
      }
      case Operation::text:
        beginValue();
        text_ += "<string>a&amp;b&lt;&#x" + std::to_string(argument % 9 + 1) + "0;";
        if (argument % 3 == 0) text_ += "gr\u00fc\u00df \U0001F600";
        text_ += std::string(argument, 'x') + "</string>";
        break;
      case Operation::cdata:
        beginValue();
        text_ += "<string><![CDATA[</array><array></dict></plist>]]>" + std::string(argument % 7, 'c') + "</string>";
        break;
      case Operation::comment:
        text_ += "<!-- </array></dict><array><dict> -->";
        break;
      case Operation::instruction:
        text_ += "<?pi </array><array> ?>";
        break;
      case Operation::data:
        beginValue();
        text_ += "<data>\n\t" + std::string(argument / 4 * 4, 'Q') + "\n</data>";
        break;
      case Operation::date:
        beginValue();
        text_ += "<date>20" + std::to_string(10 + argument % 80) + "-0" + std::to_string(argument % 9 + 1) +
                 "-1" + std::to_string(argument % 9) + "T12:34:56Z</date>";
        break;
      case Operation::uid:
        beginValue();
        ++values_;  // the dictionary and its integer
        text_ += "<dict><key>CF$UID</key><integer>" + std::to_string(argument) + "</integer></dict>";
        break;
      case Operation::rawByte:
        text_ += static_cast<char>(argument);
        wellFormed_ = false;
        break;
      case Operation::strayKey:
        text_ += "<key>stray</key>";
        wellFormed_ = false;
        break;
      case Operation::repeat:
      case Operation::count:
        break;
    }
  }

  std::string text_;
  std::vector<char> open_;
  std::size_t roots_ = 0;
  std::size_t values_ = 0;
  std::size_t keys_ = 0;
  bool wellFormed_ = true;
  bool tooDeep_ = false;
};

// UTF-8 (valid, as the generator writes it) to UTF-16 with a byte-order mark.
std::vector<std::uint8_t> utf16(const std::string& text, bool bigEndian) {
  std::vector<std::uint8_t> bytes;
  const auto unit = [&](std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(bigEndian ? value >> 8 : value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(bigEndian ? value & 0xFF : value >> 8));
  };
  unit(0xFEFF);
  for (std::size_t index = 0; index < text.size();) {
    const auto lead = static_cast<unsigned char>(text[index]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (int offset = 1; offset < length && index + static_cast<std::size_t>(offset) < text.size(); ++offset) {
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[index + static_cast<std::size_t>(offset)]) & 0x3F);
    }
    index += static_cast<std::size_t>(length);
    if (codePoint >= 0x10000) {
      unit(0xD800 + ((codePoint - 0x10000) >> 10));
      unit(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    } else {
      unit(codePoint);
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = input[0];
  std::vector<Step> steps;
  for (std::size_t index = 1; index < size; index += 2) {
    const auto operation = static_cast<Operation>(input[index] % static_cast<std::uint8_t>(Operation::count));
    steps.push_back({operation, index + 1 < size ? input[index + 1] : std::uint8_t{0}});
  }
  const bool wrapped = (flags & 4) == 0;
  Generator generator;
  generator.start(wrapped);
  generator.run(steps);
  generator.finish((flags & 8) == 0, wrapped);

  std::vector<std::uint8_t> bytes;
  switch (flags % 4) {
    case 0:
      bytes.assign(generator.text().begin(), generator.text().end());
      break;
    case 1:
      bytes = {0xEF, 0xBB, 0xBF};
      bytes.insert(bytes.end(), generator.text().begin(), generator.text().end());
      break;
    default:
      bytes = utf16(generator.text(), flags % 4 == 3);
  }

  const auto value = platform::plist::decode(std::span<const std::uint8_t>(bytes));
  if (generator.tooDeep() && value) std::abort();
  if (generator.mustDecode() && !value) std::abort();
  if (value && !platform::plist::decode(platform::plist::encodeBinary(*value))) std::abort();
  return 0;
}
