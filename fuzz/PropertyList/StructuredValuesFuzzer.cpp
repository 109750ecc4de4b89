// Stored data of the three structured settings: decoding gives a value or absent, never a
// crash, and a decoded value encodes to data that decodes to an equal value.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "TarvoSettings/DocumentsDefaultFolder.hpp"
#include "TarvoSettings/KeyboardShortcut.hpp"
#include "TarvoSettings/PDFMechanism.hpp"

namespace {

template <typename T, typename Equal>
void roundTrip(std::span<const std::uint8_t> bytes, Equal equal) {
  const TarvoSettings::CodableTransformer transformer;
  const auto decoded = transformer.decode<T>(bytes);
  if (!decoded) return;
  bool encoded = false;
  transformer.encode(*decoded, [&](std::vector<std::uint8_t> data) {
    encoded = true;
    const auto again = transformer.decode<T>(data);
    if (!again || !equal(*again, *decoded)) std::abort();
  });
  if (!encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span bytes(data, size);
  const auto same = [](const auto& left, const auto& right) { return left == right; };
  roundTrip<TarvoSettings::DocumentsDefaultFolder>(bytes, same);
  roundTrip<TarvoSettings::PDFMechanismSetting>(bytes, same);
  roundTrip<std::shared_ptr<TarvoSettings::KeyboardShortcut>>(bytes, [](const auto& left, const auto& right) {
    return *left == *right && left->alreadyTaken() == right->alreadyTaken();
  });
  return 0;
}
