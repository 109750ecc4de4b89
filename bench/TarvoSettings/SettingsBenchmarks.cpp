// The settings store's hot paths over a suite in a temporary folder (never the user's own),
// in a process that runs a second thread (the suite's own thread runs anyway):
//
//   read        the launcher's read of autostartMode through SettingsProtocol, and the
//               heaviest read (shortcutSettings: three keys and a decode), beside the same
//               lookup in a std::unordered_map (the floor for a keyed read)
//   write       the caller's cost of a write that no synchronize follows (autostartMode) and
//               of one that synchronizes (skippedLogin), beside an assignment into a
//               std::unordered_map under a std::mutex; neither may do file I/O on the caller
//   durable     a Boolean write and synchronize() on the user defaults (the caller waits for
//               the disk), beside writing the same bytes to a temporary file, fsync and rename
//   reach       the time until another process reads the new value, for a write without and
//               with synchronize, beside the same change written straight into a suite's file
//               (a temporary file renamed over it: the floor for another process to see it);
//               the 100 ms that is promised is printed beside them
// Encoding and decoding of the structured values alone are measured in bench/PropertyList.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Harness/Harness.hpp"
#include "PropertyList/Codec.hpp"
#include "TarvoSettings/Settings.hpp"

extern char** environ;

namespace {

using TarvoSettings::AutostartMode;
using Clock = std::chrono::steady_clock;

// Points HOME and XDG_CONFIG_HOME at a fresh folder and removes it at the end.
class TemporaryHome {
 public:
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-settings-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The keys of the suite, so that the map's lookup is as long as the store's would be.
std::unordered_map<std::string, std::int64_t> keyedValues() {
  std::unordered_map<std::string, std::int64_t> values;
  for (const char* key : {"keyboardShortcut", "singleShortcutEnabled", "shortcutDisabled", "blacklistItems",
                          "pasteSource", "customURLEnabled", "customURL", "customRestURL", "customDocumentURL",
                          "customStatisticURL", "customExperimentsURL", "customUpdatesURL", "remoteLogViewerEnabled",
                          "logLevel", "skippedLogin", "documentsDefaultFolder", "pdfMechanism", "privacySaveTexts",
                          "presentedDocumentsFLE", "documentsTargetLanguage", "documentsTargetFormality",
                          "proxymanEnabled", "proxymanHostName", "translationBookmarksHintPresented", "snapshotShortcut"}) {
    values.emplace(key, 1);
  }
  values.emplace("autostartMode", 2);
  return values;
}

void reads(TarvoSettings::Settings& store) {
  store.setAutostartMode(AutostartMode::disabled);
  store.setShortcutSettings(TarvoSettings::ShortcutSettings::singleStroke(
      std::make_shared<TarvoSettings::KeyboardShortcut>(49, platform::CGEventFlags{0x100000})));
  const TarvoSettings::SettingsProtocol& settings = store;
  const auto map = keyedValues();
  const std::string key = "autostartMode";
  bench::Comparison("settings read")
      .add("std::unordered_map lookup",
           [&](std::size_t count) {
             for (std::size_t index = 0; index < count; ++index) {
               const auto found = map.find(key);
               bench::doNotOptimize(found->second == 2 ? AutostartMode::disabled : AutostartMode::launchHelper);
             }
           })
      .add("autostartMode through SettingsProtocol",
           [&](std::size_t count) {
             for (std::size_t index = 0; index < count; ++index) bench::doNotOptimize(settings.autostartMode());
           })
      .add("shortcutSettings through SettingsProtocol",
           [&](std::size_t count) {
             for (std::size_t index = 0; index < count; ++index) bench::doNotOptimize(settings.shortcutSettings());
           })
      .run();
}

void writes(TarvoSettings::Settings& store) {
  TarvoSettings::SettingsProtocol& settings = store;
  auto map = keyedValues();
  std::mutex mutex;
  const std::string key = "autostartMode";
  std::int64_t value = 1;
  bool flag = false;
  bench::Comparison("settings write, the caller's cost")
      .add("std::unordered_map assignment under a std::mutex",
           [&](std::size_t count) {
             for (std::size_t index = 0; index < count; ++index) {
               std::lock_guard lock(mutex);
               map[key] = value = 3 - value;
               bench::doNotOptimize(map);
             }
           })
      .add("setAutostartMode (no synchronize)",
           [&](std::size_t count) {
             for (std::size_t index = 0; index < count; ++index) {
               settings.setAutostartMode((value = 3 - value) == 2 ? AutostartMode::disabled : AutostartMode::launchHelper);
             }
           })
      .add("setSkippedLogin (synchronizes)",
           [&](std::size_t count) {
             for (std::size_t index = 0; index < count; ++index) settings.setSkippedLogin(flag = !flag);
           })
      .run();
}

// Writes `bytes` to `file` through a temporary file renamed over it, with an fsync before the
// rename when `durable`.
void replaceFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes, bool durable) {
  const auto temporary = file.string() + ".tmp";
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  [[maybe_unused]] const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
  if (durable) ::fsync(descriptor);
  ::close(descriptor);
  std::filesystem::rename(temporary, file);
}

void durableWrites(platform::UserDefaults& defaults, const std::filesystem::path& folder) {
  const auto bytes = platform::plist::encodeBinary(platform::plist::Value(platform::plist::Dictionary{{"flag", true}}));
  bool flag = false;
  bench::Comparison("durable write, the caller waits for the disk")
      .add("temporary file, fsync, rename (the floor)",
           [&](std::size_t count) {
             for (std::size_t index = 0; index < count; ++index) replaceFile(folder / "floor.plist", bytes, true);
           })
      .add("setBool and synchronize() on the user defaults",
           [&](std::size_t count) {
             for (std::size_t index = 0; index < count; ++index) {
               defaults.setBool("flag", flag = !flag);
               (void)defaults.synchronize();
             }
           })
      .run();
}

// The reader process: reads `key` without pause, and prints a line each time it gives a value
// other than the last one printed; answers each line on its input with "ready", and ends when
// its input does. Reads are what the promise is about, so it reads all along: a reader that
// waits between writes takes several milliseconds more to notice one.
int reader(const char* suite, const char* key) {
  auto defaults = platform::UserDefaults::suite(suite);
  std::int64_t last = defaults->integerForKey(key);
  char request[16];
  for (;;) {
    const std::int64_t now = defaults->integerForKey(key);
    if (now != last) {
      last = now;
      std::printf("%lld\n", static_cast<long long>(now));
      std::fflush(stdout);
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0) continue;
    if (std::fgets(request, sizeof request, stdin) == nullptr) return 0;  // the benchmark is done
    std::printf("ready\n");
    std::fflush(stdout);
  }
}

class Reader {
 public:
  Reader(const char* suite, const char* key) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    char program[] = "/proc/self/exe";
    char option[] = "--reader";
    std::string suiteName = suite;
    std::string keyName = key;
    char* argv[] = {program, option, suiteName.data(), keyName.data(), nullptr};
    if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = ::fdopen(output[0], "r");
  }
  ~Reader() {
    ::close(input_);
    ::waitpid(pid_, nullptr, 0);
    std::fclose(output_);
  }
  // Once the reader has read the value, so that a write that follows is one it has to notice.
  void awaitChange() {
    [[maybe_unused]] const ssize_t written = ::write(input_, "next\n", 5);
    (void)line();  // "ready"
  }
  std::string line() {
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof buffer, output_) == nullptr) return {};
    return buffer;
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  FILE* output_ = nullptr;
};

// Each contender writes a suite of its own, so that a reader sees only the writes it waits for.
void reach(const std::filesystem::path& preferences) {
  const long rounds = 100;
  const auto floorFile = preferences / "reach-floor.plist";
  auto writeFloor = [&](bool on) {
    replaceFile(floorFile, platform::plist::encodeBinary(platform::plist::Value(
                               platform::plist::Dictionary{{"value", std::int64_t{on ? 1 : 0}}})),
                false);
  };
  writeFloor(false);
  TarvoSettings::Settings autostart(platform::UserDefaults::suite("reach-autostart"));
  autostart.setAutostartMode(AutostartMode::launchHelper);
  (void)autostart.userDefaults()->synchronize();
  TarvoSettings::Settings login(platform::UserDefaults::suite("reach-login"));
  login.setSkippedLogin(false);
  struct Contender {
    const char* name;
    std::function<void(bool)> write;
    std::unique_ptr<Reader> reader;
    std::vector<double> milliseconds;
    bool on = false;
  };
  std::vector<Contender> contenders;
  contenders.push_back({"suite file replaced directly (the floor)", writeFloor,
                        std::make_unique<Reader>("reach-floor", "value"), {}});
  contenders.push_back(
      {"setAutostartMode (no synchronize)",
       [&](bool on) { autostart.setAutostartMode(on ? AutostartMode::disabled : AutostartMode::launchHelper); },
       std::make_unique<Reader>("reach-autostart", "autostartMode"), {}});
  contenders.push_back({"setSkippedLogin (synchronizes)", [&](bool on) { login.setSkippedLogin(on); },
                        std::make_unique<Reader>("reach-login", "skippedLogin"), {}});
  bench::interleave(contenders, rounds, [](Contender& contender) {
    contender.reader->awaitChange();
    contender.on = !contender.on;
    const auto start = Clock::now();
    contender.write(contender.on);
    (void)contender.reader->line();
    contender.milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  });
  std::printf("== time until another process reads the new value (%ld rounds, within 100 ms promised)\n", rounds);
  const double floorMedian = bench::median(contenders.front().milliseconds);
  for (const auto& contender : contenders) {
    const double median = bench::median(contender.milliseconds);
    std::printf("  %-48s median %7.2f ms  p90 %7.2f ms  max %7.2f ms  %6.2fx\n", contender.name, median,
                bench::percentile(contender.milliseconds, 0.9), bench::percentile(contender.milliseconds, 1.0),
                median / floorMedian);
  }
  for (std::size_t index = 1; index < contenders.size(); ++index) {
    const double median = bench::median(contenders[index].milliseconds);
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.2f ms median", median);
    bench::printRatio("time until another process reads it", contenders[index].name, figure, contenders.front().name,
                      median / floorMedian);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--reader") return reader(argv[2], argv[3]);
  bench::startSecondThread();
  TemporaryHome home;
  {
    TarvoSettings::Settings settings(platform::UserDefaults::suite("bench"));
    reads(settings);
    writes(settings);
  }
  {
    auto defaults = platform::UserDefaults::suite("durable");
    (void)defaults->synchronize();
    durableWrites(*defaults, home.root() / "config" / "preferences");
  }
  reach(home.root() / "config" / "preferences");
  return 0;
}
