// Encode + decode of each structured setting through its stored form, as every read and
// write of the settings store does it.
#include <benchmark/benchmark.h>

#include "TarvoSettings/DocumentsDefaultFolder.hpp"
#include "TarvoSettings/KeyboardShortcut.hpp"
#include "TarvoSettings/PDFMechanism.hpp"

namespace {

using TarvoSettings::CodableTransformer;

// Each iteration encodes the value and decodes it inside the encode callback, so one timed
// iteration is one full round trip through the stored form; the decoded value goes to
// DoNotOptimize so that it counts as used.
template <typename T>
void encodeAndDecode(benchmark::State& state, const T& value) {
  // One transformer serves every iteration, so its construction stays outside the timed loop.
  const CodableTransformer transformer;
  for (auto _ : state) {
    transformer.encode(value, [&](std::vector<std::uint8_t> data) {
      auto decoded = transformer.decode<T>(data);
      benchmark::DoNotOptimize(decoded);
    });
  }
}

void keyboardShortcut(benchmark::State& state) {
  // The shortcut is held by shared_ptr, so decode is asked for that shared_ptr type, not the bare
  // shortcut.
  encodeAndDecode(state, std::make_shared<TarvoSettings::KeyboardShortcut>(49, TarvoSettings::CGEventFlags{0x100000}));
}

void documentsDefaultFolder(benchmark::State& state) {
  encodeAndDecode(state, TarvoSettings::DocumentsDefaultFolder::directory(platform::Url::fileURL("/home/me/Documents", true)));
}

void pdfMechanismSetting(benchmark::State& state) {
  encodeAndDecode(state, TarvoSettings::PDFMechanismSetting::alwaysUse(TarvoSettings::PDFMechanism::textTranslation));
}

}  // namespace

BENCHMARK(keyboardShortcut);
BENCHMARK(documentsDefaultFolder);
BENCHMARK(pdfMechanismSetting);
