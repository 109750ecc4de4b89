/*
 * Turns errors into redacted descriptions and into the "error" entry of a log record's metadata.
 * Platform errors that have an error description use it as their localized text. All other errors
 * fall back to the platform's descriptions. AnyDesensitizableError holds any error behind a shared
 * pointer, taken either as a typed copy or from an exception_ptr.
 */
#include "TarvoLogging/Core/DesensitizableError.hpp"

#include <stdexcept>

#include "TarvoLogging/Core/Redaction.hpp"

namespace TarvoLogging {

std::string desensitizedLocalizedDescription(const std::exception& error) {
  if (const auto* platformError = dynamic_cast<const platform::Error*>(&error)) {
    // An empty optional falls through to the localized description below, so redact is called on
    // one of the two texts either way.
    if (auto text = platformError->errorDescription()) return redact(*text);
  }
  return redact(platform::localizedDescription(error));
}

std::string desensitizedDescription(const std::exception& error) { return redact(platform::errorDescription(error)); }

namespace {

std::shared_ptr<const std::exception> heldError(const std::exception_ptr& error) {
  try {
    // Rethrowing is the only way to reach the object an exception_ptr holds. A null pointer throws
    // nothing and falls through to the placeholder.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    // Aliasing: the pointer to the caught object, kept alive by the exception_ptr.
    return std::shared_ptr<const std::exception>(std::make_shared<std::exception_ptr>(error), &caught);
  } catch (...) {  // NOLINT(bugprone-empty-catch): not a std::exception, handled below
  }
  return std::make_shared<const std::runtime_error>("unknown error");
}

}  // namespace

AnyDesensitizableError::AnyDesensitizableError(const std::exception_ptr& error) : inner_(heldError(error)) {}

std::optional<std::string> AnyDesensitizableError::errorDescription() const {
  if (const auto* platformError = dynamic_cast<const platform::Error*>(inner_.get())) {
    return platformError->errorDescription();
  }
  return std::nullopt;
}

Metadata errorMetadata(const DesensitizableError& error) {
  return Metadata{{"error", MetadataValue(error.desensitizedDescription())}};
}

Metadata errorMetadata(const DesensitizableError& error, Metadata merging) {
  // insert_or_assign makes the description replace any "error" key the caller passed, while the
  // caller's other keys stay.
  merging.insert_or_assign("error", MetadataValue(error.desensitizedDescription()));
  return merging;
}

Metadata errorMetadata(const std::exception& error) {
  return Metadata{{"error", MetadataValue(desensitizedDescription(error))}};
}

Metadata errorMetadata(const std::exception& error, Metadata merging) {
  merging.insert_or_assign("error", MetadataValue(desensitizedDescription(error)));
  return merging;
}

}  // namespace TarvoLogging
