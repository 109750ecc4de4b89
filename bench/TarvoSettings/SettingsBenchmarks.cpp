// The settings store's hot paths over a suite in a temporary folder (never the user's own):
// the launcher's read of autostartMode through SettingsProtocol (memory only, no file I/O),
// the heaviest read (shortcutSettings: three keys and a decode), and a Boolean write with its
// synchronize (a durable file write each time). Encoding and decoding of the structured values
// alone are measured in bench/PropertyList.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "TarvoSettings/Settings.hpp"

namespace {

// Points HOME and XDG_CONFIG_HOME at a fresh folder for one benchmark and removes it after.
class TemporarySuite {
 public:
  TemporarySuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-settings-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    settings_ = std::make_shared<TarvoSettings::Settings>(platform::UserDefaults::suite("bench"));
  }
  ~TemporarySuite() {
    settings_.reset();
    std::filesystem::remove_all(root_);
  }
  TemporarySuite(const TemporarySuite&) = delete;
  TemporarySuite& operator=(const TemporarySuite&) = delete;

  [[nodiscard]] TarvoSettings::Settings& settings() { return *settings_; }

 private:
  std::filesystem::path root_;
  std::shared_ptr<TarvoSettings::Settings> settings_;
};

void autostartModeThroughSettingsProtocol(benchmark::State& state) {
  TemporarySuite suite;
  suite.settings().setAutostartMode(TarvoSettings::AutostartMode::disabled);
  const TarvoSettings::SettingsProtocol& settings = suite.settings();
  for (auto _ : state) benchmark::DoNotOptimize(settings.autostartMode());
}

void shortcutSettingsRead(benchmark::State& state) {
  TemporarySuite suite;
  suite.settings().setShortcutSettings(TarvoSettings::ShortcutSettings::singleStroke(
      std::make_shared<TarvoSettings::KeyboardShortcut>(49, platform::CGEventFlags{0x100000})));
  const TarvoSettings::SettingsProtocol& settings = suite.settings();
  for (auto _ : state) benchmark::DoNotOptimize(settings.shortcutSettings());
}

void booleanWriteWithSynchronize(benchmark::State& state) {
  TemporarySuite suite;
  TarvoSettings::SettingsProtocol& settings = suite.settings();
  bool value = false;
  for (auto _ : state) {
    value = !value;  // a changed value, so every synchronize writes the file
    settings.setSkippedLogin(value);
  }
}

}  // namespace

BENCHMARK(autostartModeThroughSettingsProtocol);
BENCHMARK(shortcutSettingsRead);
BENCHMARK(booleanWriteWithSynchronize)->Unit(benchmark::kMicrosecond);
