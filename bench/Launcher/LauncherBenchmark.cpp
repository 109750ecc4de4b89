// One launcher run end to end (exec to exit) on two installed example bundles, one of them
// running, beside /bin/true in the same run. Reports wall time per run and the launcher's
// peak resident set size.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Run {
  double seconds;
  long peakKibibytes;
};

Run runOnce(const char* program) {
  char* argv[] = {const_cast<char*>(program), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) return {0, 0};
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// A temporary XDG environment with both example bundles installed and the uninstall
// application running from its bundle.
class Environment {
 public:
  Environment() {
    std::string pattern = (fs::temp_directory_path() / "tarvo-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    const fs::path applications = root_ / "data" / "applications";
    fs::create_directories(applications);
    fs::create_directories(root_ / "home");
    for (const char* name : {"TarvoUninstall.app", "TarvoQuelmar.app"}) {
      fs::copy(fs::path(TARVO_EXAMPLES_FOLDER) / name, applications / name, fs::copy_options::recursive);
    }
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
    setenv("TARVO_EXAMPLES_LOG", (root_ / "started.log").c_str(), 1);
    setenv("TARVO_EXAMPLE_STAY", "1", 1);
    const std::string uninstall = (applications / "TarvoUninstall.app/Contents/MacOS/TarvoUninstall").string();
    char* argv[] = {const_cast<char*>(uninstall.c_str()), nullptr};
    posix_spawn(&running_, uninstall.c_str(), nullptr, nullptr, argv, environ);
    unsetenv("TARVO_EXAMPLE_STAY");  // the main application, started by each run, exits at once
  }
  ~Environment() {
    ::kill(running_, SIGKILL);
    ::waitpid(running_, nullptr, 0);
    std::error_code ignored;  // applications started by the last runs may still be writing
    fs::remove_all(root_, ignored);
  }

 private:
  fs::path root_;
  pid_t running_ = 0;
};

void measure(benchmark::State& state, const char* program) {
  long peak = 0;
  for (auto _ : state) {
    const Run run = runOnce(program);
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peakKibibytes);
  }
  state.counters["peak_RSS_KiB"] = static_cast<double>(peak);
}

const std::string launcherPath = std::string(TARVO_LAUNCHER_BUNDLE) + "/Contents/MacOS/TarvoLauncher";

void LauncherRun(benchmark::State& state) {
  static Environment environment;
  measure(state, launcherPath.c_str());
}

void BinTrue(benchmark::State& state) { measure(state, "/bin/true"); }

}  // namespace

BENCHMARK(BinTrue)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(LauncherRun)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly();

BENCHMARK_MAIN();
