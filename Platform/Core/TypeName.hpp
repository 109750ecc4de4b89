// Type names as the platform shows them: demangled, without namespaces.
//   typeName<T>()          "Settings" for tarvo::TarvoSettings::Settings
//   qualifiedTypeName(...) "TarvoSettings::Settings": the demangled name, whole
#pragma once

#include <string>
#include <typeinfo>

namespace platform {

// The demangled name of a type, whole (namespaces included).
[[nodiscard]] std::string qualifiedTypeName(const std::type_info& type);

// The demangled name without namespaces, template arguments kept as they are.
[[nodiscard]] std::string typeName(const std::type_info& type);

template <typename T>
[[nodiscard]] std::string typeName() {
  return typeName(typeid(T));
}

}  // namespace platform
