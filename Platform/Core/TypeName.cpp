/*
 * Demangles a type_info name through the C++ ABI and drops namespace prefixes that stand outside
 * template arguments.
 */
#include "Core/TypeName.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace platform {

std::string qualifiedTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  // When demangling fails, the raw name is returned; the unique_ptr frees the buffer
  // __cxa_demangle allocated.
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

std::string typeName(const std::type_info& type) {
  const std::string qualified = qualifiedTypeName(type);
  // Drop every "a::b::" prefix outside template argument lists.
  std::string result;
  int depth = 0;
  std::size_t segmentStart = 0;
  for (std::size_t index = 0; index < qualified.size(); ++index) {
    const char character = qualified[index];
    if (character == '<') ++depth;
    if (character == '>') --depth;
    // Only a "::" at depth 0 moves the start, so "Sample::Box<Sample::RecordError>" becomes
    // "Box<Sample::RecordError>".
    if (depth == 0 && character == ':' && index + 1 < qualified.size() && qualified[index + 1] == ':') {
      segmentStart = index + 2;
      ++index;
    }
  }
  result = qualified.substr(segmentStart);
  return result;
}

}  // namespace platform
