// Property-list data of any kind: decoding never crashes, and what decodes writes back and
// decodes again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "PropertyList/Codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = platform::plist::decode(std::span(data, size));
  if (!value) return 0;
  if (!platform::plist::decode(platform::plist::encodeBinary(*value))) std::abort();
  (void)platform::plist::decode(platform::plist::encodeXml(*value));
  return 0;
}
