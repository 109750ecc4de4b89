/*
 * Implements Error's default answers and the free functions that ask the same questions of any
 * exception. The default domain, description and localized text are built from the dynamic type
 * through typeid, so a subclass changes them by overriding domain, code or errorDescription.
 * Exceptions that are not Error get a type-based domain, code 1 and what(). The exception_ptr
 * overloads unwrap through visitError and answer "", 0 or "unknown error" when no std::exception
 * is held.
 */
#include "Core/Error.hpp"

#include <cstring>
#include <typeinfo>

#include "Core/ErrorBridging.hpp"
#include "Core/TypeName.hpp"

namespace platform {

namespace {

// "A::B::C<...>" -> "A.C": the module (outermost namespace) and the type's own name.
std::string defaultDomain(const std::type_info& type) {
  const std::string qualified = qualifiedTypeName(type);
  const std::string name = typeName(type);
  const std::size_t firstSeparator = qualified.find("::");
  // Without "::", or when the first one lies inside template arguments, the bare name is returned:
  // for "Box<std::string>" the "::" follows '<', so no module prefix is added. With no '<' at all,
  // find returns npos and this test is false.
  if (firstSeparator == std::string::npos || firstSeparator > qualified.find('<')) return name;
  return qualified.substr(0, firstSeparator) + "." + name;
}

}  // namespace

std::string Error::domain() const { return defaultDomain(typeid(*this)); }

std::string Error::description() const {
  // Calls domain() and code() virtually, so the values a subclass such as SystemError overrides
  // appear here.
  return typeName(typeid(*this)) + " (" + domain() + " error " + std::to_string(code()) + ")";
}

std::string Error::localizedDescription() const {
  if (auto text = errorDescription()) return *text;
  return "The operation couldn't be completed. (" + domain() + " error " + std::to_string(code()) + ".)";
}

const char* Error::what() const noexcept { return typeid(*this).name(); }

std::string errorDomain(const std::exception& error) {
  if (const auto* platformError = dynamic_cast<const Error*>(&error)) return platformError->domain();
  return defaultDomain(typeid(error));
}

long errorCode(const std::exception& error) {
  if (const auto* platformError = dynamic_cast<const Error*>(&error)) return platformError->code();
  // A std::exception that is not an Error still reports code 1, whereas an empty exception_ptr
  // reports 0 below.
  return 1;
}

std::string errorDescription(const std::exception& error) {
  if (const auto* platformError = dynamic_cast<const Error*>(&error)) return platformError->description();
  return error.what();
}

std::string localizedDescription(const std::exception& error) {
  if (const auto* platformError = dynamic_cast<const Error*>(&error)) return platformError->localizedDescription();
  return error.what();
}

std::string errorDomain(const std::exception_ptr& error) {
  return visitError<std::string>(
      error, [](const std::exception& exception) { return errorDomain(exception); }, [] { return std::string(); });
}

long errorCode(const std::exception_ptr& error) {
  return visitError<long>(
      error, [](const std::exception& exception) { return errorCode(exception); }, [] { return 0L; });
}

std::string errorDescription(const std::exception_ptr& error) {
  return visitError<std::string>(
      error, [](const std::exception& exception) { return errorDescription(exception); },
      [] { return std::string("unknown error"); });
}

std::string localizedDescription(const std::exception_ptr& error) {
  return visitError<std::string>(
      error, [](const std::exception& exception) { return localizedDescription(exception); },
      [] { return std::string("unknown error"); });
}

SystemError SystemError::posix(int errorNumber, std::string_view context) {
  std::string text = std::strerror(errorNumber);
  // With context "open" the text becomes "open: " followed by strerror's message.
  if (!context.empty()) text = std::string(context) + ": " + text;
  return SystemError("NSPOSIXErrorDomain", errorNumber, std::move(text));
}

}  // namespace platform
