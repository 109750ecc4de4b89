// Error descriptions with the user's names redacted, and the metadata entry of an error.
//
//   desensitizedLocalizedDescription(e)  for any error: its error description when it has
//                  one, else its localized description; then redact().
//   desensitizedDescription(e)  for any error: its default textual description; redact().
//   DesensitizableError     an error that gives both descriptions itself.
//   AnyDesensitizableError  wraps any error; its descriptions are the any-error ones above
//                  for the wrapped error, even when that error is a DesensitizableError.
//   errorMetadata(e)        {"error": desensitizedDescription}. A DesensitizableError of its
//                  static type uses its own description; an error of any other static type
//                  (std::exception included) gets the description for any error.
//   errorMetadata(e, merging: map)  the map with that entry; it replaces an "error" key.
//
// Thread safety: pure functions over the shared, read-only redaction list.
#pragma once

#include <concepts>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "Core/Error.hpp"
#include "TarvoLogging/Core/Facade.hpp"

namespace TarvoLogging {

[[nodiscard]] std::string desensitizedLocalizedDescription(const std::exception& error);
[[nodiscard]] std::string desensitizedDescription(const std::exception& error);

class DesensitizableError : public platform::Error {
 public:
  [[nodiscard]] virtual std::string desensitizedLocalizedDescription() const = 0;
  [[nodiscard]] virtual std::string desensitizedDescription() const = 0;
};

class AnyDesensitizableError final : public DesensitizableError {
 public:
  // Wraps a copy of the error. Pass it by its own type (or as an exception_ptr): a copy made
  // through a base class would lose the error's own descriptions.
  template <typename Error>
    requires std::derived_from<std::decay_t<Error>, std::exception> &&
             (!std::same_as<std::decay_t<Error>, AnyDesensitizableError>)
  explicit AnyDesensitizableError(Error&& error)
      : inner_(std::make_shared<const std::decay_t<Error>>(std::forward<Error>(error))) {}
  // Wraps the error an exception_ptr holds; one that holds no std::exception becomes a
  // std::runtime_error("unknown error").
  explicit AnyDesensitizableError(const std::exception_ptr& error);

  [[nodiscard]] const std::exception& inner() const { return *inner_; }

  [[nodiscard]] std::string desensitizedLocalizedDescription() const override {
    return TarvoLogging::desensitizedLocalizedDescription(*inner_);
  }
  [[nodiscard]] std::string desensitizedDescription() const override {
    return TarvoLogging::desensitizedDescription(*inner_);
  }

  // The wrapper is transparent: it answers as the wrapped error.
  [[nodiscard]] std::string domain() const override { return platform::errorDomain(*inner_); }
  [[nodiscard]] long code() const override { return platform::errorCode(*inner_); }
  [[nodiscard]] std::string description() const override { return platform::errorDescription(*inner_); }
  [[nodiscard]] std::string localizedDescription() const override {
    return platform::localizedDescription(*inner_);
  }
  [[nodiscard]] std::optional<std::string> errorDescription() const override;

 private:
  std::shared_ptr<const std::exception> inner_;
};

// A DesensitizableError (by its static type): its own description.
[[nodiscard]] Metadata errorMetadata(const DesensitizableError& error);
[[nodiscard]] Metadata errorMetadata(const DesensitizableError& error, Metadata merging);
// Any error taken as a plain error, a DesensitizableError passed as std::exception included:
// the description for any error, as AnyDesensitizableError gives it.
[[nodiscard]] Metadata errorMetadata(const std::exception& error);
[[nodiscard]] Metadata errorMetadata(const std::exception& error, Metadata merging);

}  // namespace TarvoLogging
