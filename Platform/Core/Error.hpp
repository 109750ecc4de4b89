// The one error base of the platform layer, and what every error can be asked.
//
//   Error                 base of every error the platform stand-ins and the modules throw:
//                         a domain and a code, a default description, a localized description
//                         and an optional error description (the localized-error interface).
//   errorDomain(e) ...    the same questions for any std::exception: an exception that is no
//                         Error answers with its dynamic type and what().
//
// Unlike std::error_code there is no category object: the domain is a plain string, so an
// error crosses process and language borders as (domain, code) the way the platform's do.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace platform {

class Error : public std::exception {
 public:
  Error() = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  ~Error() override = default;

  // "<Module>.<Type>" from the dynamic type's first and last name segments, e.g.
  // "Util.FileManagerError" for Util::FileManagerError. Override to declare a domain.
  [[nodiscard]] virtual std::string domain() const;
  // 1 unless the type declares one; an enumeration-like error returns its case's position.
  [[nodiscard]] virtual long code() const { return 1; }
  // The platform's textual description of the error value.
  [[nodiscard]] virtual std::string description() const;
  // errorDescription() when present, else
  // "The operation couldn't be completed. (<domain> error <code>.)".
  [[nodiscard]] virtual std::string localizedDescription() const;
  // The localized-error interface: absent unless the type provides one.
  [[nodiscard]] virtual std::optional<std::string> errorDescription() const { return std::nullopt; }

  // The dynamic type's mangled name: stable, allocation-free, good enough for a crash log.
  [[nodiscard]] const char* what() const noexcept override;
};

// The same questions for any exception.
[[nodiscard]] std::string errorDomain(const std::exception& error);
[[nodiscard]] long errorCode(const std::exception& error);
[[nodiscard]] std::string errorDescription(const std::exception& error);
[[nodiscard]] std::string localizedDescription(const std::exception& error);

// A plain error with a given domain, code and optional description: what the platform's own
// calls (file system, spawn, ...) report.
class SystemError : public Error {
 public:
  SystemError(std::string domain, long code, std::optional<std::string> description = std::nullopt)
      : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

  [[nodiscard]] std::string domain() const override { return domain_; }
  [[nodiscard]] long code() const override { return code_; }
  [[nodiscard]] std::optional<std::string> errorDescription() const override { return description_; }

  // An errno value in the POSIX domain, with strerror's text.
  [[nodiscard]] static SystemError posix(int errorNumber, std::string_view context = {});

 private:
  std::string domain_;
  long code_;
  std::optional<std::string> description_;
};

}  // namespace platform
