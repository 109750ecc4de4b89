// SourceLocation: the file, function and line of a record.
//
// By default the caller's position, whose texts have static storage (nothing is copied);
// texts given at run time are copied and owned. Copies are cheap and safe to hand to another
// thread.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace TarvoLogging {

class SourceLocation {
 public:
  // The position std::source_location names; its texts have static storage, nothing is copied.
  SourceLocation(std::source_location location) noexcept  // NOLINT: implicit on purpose
      : file_(location.file_name()), function_(location.function_name()), line_(location.line()) {}
  // Texts given at run time: copied and owned.
  SourceLocation(std::string file, std::string function, unsigned line)
      : owned_(std::make_shared<const Texts>(Texts{std::move(file), std::move(function)})),
        file_(owned_->file.c_str()),
        function_(owned_->function.c_str()),
        line_(line) {}

  [[nodiscard]] std::string_view file() const { return file_; }
  [[nodiscard]] std::string_view function() const { return function_; }
  [[nodiscard]] unsigned line() const { return line_; }

 private:
  struct Texts {
    std::string file;
    std::string function;
  };
  std::shared_ptr<const Texts> owned_;
  const char* file_;
  const char* function_;
  unsigned line_;
};

}  // namespace TarvoLogging
