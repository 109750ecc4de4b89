// SourceLocation: the file, function and line of a record.
//
// The caller's position by default (TARVO_LOGGING_CALLER_LOCATION), whose texts have static
// storage (nothing is copied); texts given at run time are copied and owned. Copies are cheap and safe to hand to another
// thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace TarvoLogging {

class SourceLocation {
 public:
  // Texts of static storage (literals, __builtin_FILE() ...): only the pointers are kept.
  // Their lengths are taken here, where the compiler knows the literals, not by every reader.
  [[nodiscard]] static SourceLocation fromStaticTexts(const char* file, const char* function, unsigned line) noexcept {
    return SourceLocation(StaticTexts{}, std::string_view(file), std::string_view(function), line);
  }
  // Texts given at run time: copied and owned.
  SourceLocation(std::string file, std::string function, unsigned line)
      : owned_(std::make_shared<const Texts>(Texts{std::move(file), std::move(function)})),
        file_(owned_->file.data()),
        function_(owned_->function.data()),
        line_(line),
        fileSize_(static_cast<unsigned>(owned_->file.size())),
        functionSize_(static_cast<unsigned>(owned_->function.size())) {}

  [[nodiscard]] std::string_view file() const { return {file_, fileSize_}; }
  [[nodiscard]] std::string_view function() const { return {function_, functionSize_}; }
  [[nodiscard]] unsigned line() const { return line_; }

 private:
  struct StaticTexts {};
  SourceLocation(StaticTexts, std::string_view file, std::string_view function, unsigned line) noexcept
      : file_(file.data()),
        function_(function.data()),
        line_(line),
        fileSize_(static_cast<unsigned>(file.size())),
        functionSize_(static_cast<unsigned>(function.size())) {}

  struct Texts {
    std::string file;
    std::string function;
  };
  std::shared_ptr<const Texts> owned_;
  const char* file_;
  const char* function_;
  unsigned line_;
  unsigned fileSize_;
  unsigned functionSize_;
};

// The caller's position, as a default argument: the builtins name the call site (GCC and
// clang alike; std::source_location is not usable with clang 14 and libstdc++ 12).
#define TARVO_LOGGING_CALLER_LOCATION \
  ::TarvoLogging::SourceLocation::fromStaticTexts(__builtin_FILE(), __builtin_FUNCTION(), __builtin_LINE())

}  // namespace TarvoLogging
