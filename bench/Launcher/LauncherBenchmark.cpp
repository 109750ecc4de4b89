// One launcher run end to end (exec to exit), beside /bin/true and beside a C program that does
// the same work plainly (bench/Launcher/ReferenceLauncher.c: one /proc scan, one posix_spawn),
// interleaved in one process. Each run is one posix_spawn and one wait4 of the contender; the
// figure is wall time per run.
//
// Peak resident set size: the program's own high-water mark (VmHWM), read at its exit through
// ptrace in separate runs. wait4's ru_maxrss would not do: a child started with vfork or
// posix_spawn inherits the high-water mark of the parent's memory it ran in before exec, here
// this benchmark's own.
//
//   launcher run          both example applications installed, the uninstall application
//                         running: each run starts the main application (which exits at once)
//   beside 5,000 bundles  nothing running, both applications started by every run, with 5,000
//                         unrelated bundles in the same folder, sorted before them: each run
//                         looks up two identifiers across all of them
//
// The launcher counts every process of its user that runs one of the example applications, so
// another program's copies (a test run beside this one) would change what it does. Run as root,
// the benchmark therefore takes a user id of its own before it starts anything.
//
// BENCH_ROUNDS and BENCH_BATCH_MS as for every benchmark here (defaults 31 and 20 ms for this
// one: a run takes milliseconds).
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Harness/Harness.hpp"
#include "Testing/TracedPeakMemory.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string launcherPath = std::string(TARVO_LAUNCHER_BUNDLE) + "/Contents/MacOS/TarvoLauncher";

// An argument vector and an environment that outlive the runs that use them.
class Command {
 public:
  Command(std::vector<std::string> arguments, std::vector<std::string> environment)
      : arguments_(std::move(arguments)), environment_(std::move(environment)) {
    for (auto& argument : arguments_) argv_.push_back(argument.data());
    argv_.push_back(nullptr);
    for (auto& variable : environment_) envp_.push_back(variable.data());
    envp_.push_back(nullptr);
  }
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Runs the program to its end.
  void run() const {
    pid_t child = 0;
    if (posix_spawn(&child, argv_[0], nullptr, nullptr, argv_.data(), envp_.data()) != 0) fail("could not start");
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("failed");
  }

  // Runs the program to its end under ptrace; its peak resident set size in KiB as it exits.
  [[nodiscard]] long peakResidentKibibytes() const {
    const long peak = tracedPeakResidentKibibytes(argv_.data(), envp_.data());
    if (peak < 0) fail("did not run to a clean end under ptrace");
    return peak;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    std::fprintf(stderr, "%s %s\n", argv_[0], what);
    std::exit(1);
  }

  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// A scratch HOME and XDG folders with both example applications installed.
class Scene {
 public:
  explicit Scene(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string("tarvo-bench-") + name + "-XXXXXX")).string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(applications());
    fs::create_directories(root_ / "home");
    for (const char* bundle : {"TarvoUninstall.app", "TarvoQuelmar.app"}) {
      fs::copy(fs::path(TARVO_EXAMPLES_FOLDER) / bundle, applications() / bundle, fs::copy_options::recursive);
    }
  }
  ~Scene() {
    if (running_ > 0) {
      ::kill(running_, SIGKILL);
      ::waitpid(running_, nullptr, 0);
    }
    std::error_code ignored;  // applications started by the last runs may still be writing
    fs::remove_all(root_, ignored);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  [[nodiscard]] fs::path applications() const { return root_ / "data" / "applications"; }
  [[nodiscard]] fs::path program(const std::string& name) const {
    return applications() / (name + ".app") / "Contents" / "MacOS" / name;
  }

  // This process's environment with the scene's folders in place of the real ones.
  [[nodiscard]] std::vector<std::string> environment() const {
    const std::map<std::string, std::string> replaced{
        {"HOME", (root_ / "home").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_DATA_DIRS", (root_ / "system").string()},
        {"TARVO_EXAMPLES_LOG", (root_ / "started.log").string()},
    };
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string text = *variable;
      const std::string name = text.substr(0, text.find('='));
      if (replaced.count(name) == 0 && name != "TARVO_EXAMPLE_STAY") variables.push_back(text);
    }
    for (const auto& [name, value] : replaced) variables.push_back(name + "=" + value);
    return variables;
  }

  // Starts the uninstall application from its bundle; it stays until the scene ends.
  void startUninstall() {
    auto variables = environment();
    variables.emplace_back("TARVO_EXAMPLE_STAY=1");
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string path = program("TarvoUninstall").string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn(&running_, argv[0], nullptr, nullptr, argv, envp.data());
    // The running list is only right once the program has been executed: wait for its record.
    for (int attempt = 0; attempt < 2000 && !fs::exists(root_ / "started.log"); ++attempt) ::usleep(1000);
  }

  // Unrelated application bundles named to sort before the example applications.
  void addUnrelatedBundles(int count) {
    for (int index = 0; index < count; ++index) {
      char name[32];
      std::snprintf(name, sizeof name, "Bundle%05d", index);
      const fs::path contents = applications() / (std::string(name) + ".app") / "Contents";
      fs::create_directories(contents / "MacOS");
      std::ofstream(contents / "Info.plist")
          << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
          << "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.unrelated." << name << "</string>\n"
          << "\t<key>CFBundleExecutable</key>\n\t<string>" << name << "</string>\n</dict>\n</plist>\n";
    }
  }

 private:
  fs::path root_;
  pid_t running_ = 0;
};

struct Contender {
  std::string name;
  const Command* command;
  long peakKibibytes = 0;
};

std::vector<bench::Comparison::Result> compare(const std::string& title, std::vector<Contender>& contenders) {
  bench::Comparison comparison(title);
  for (auto& contender : contenders) {
    comparison.add(contender.name, [&contender](std::size_t runs) {
      for (std::size_t run = 0; run < runs; ++run) contender.command->run();
    });
  }
  auto results = comparison.run();
  for (auto& contender : contenders) {
    for (int run = 0; run < 5; ++run) {
      contender.peakKibibytes = std::max(contender.peakKibibytes, contender.command->peakResidentKibibytes());
    }
    std::printf("  %-48s peak RSS %ld KiB\n", contender.name.c_str(), contender.peakKibibytes);
  }
  return results;
}

}  // namespace

int main() {
  if (::geteuid() == 0) {
    const auto user = static_cast<uid_t>(60000 + ::getpid() % 5000);
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
      std::perror("taking a user id of its own");
      return 1;
    }
  }
  ::setenv("BENCH_ROUNDS", "31", 0);
  ::setenv("BENCH_BATCH_MS", "20", 0);

  {
    Scene scene("run");
    scene.startUninstall();
    const Command trueCommand({"/bin/true"}, scene.environment());
    const Command reference({REFERENCE_LAUNCHER, scene.program("TarvoUninstall").string(),
                             scene.program("TarvoQuelmar").string()},
                            scene.environment());
    const Command launcher({launcherPath}, scene.environment());
    std::vector<Contender> contenders{{"/bin/true", &trueCommand},
                                      {"C program: one /proc scan, one posix_spawn", &reference},
                                      {"TarvoLauncher: one application started", &launcher}};
    const auto results = compare("launcher run", contenders);
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.0f us", results[2].medianNanoseconds / 1e3);
    bench::printRatio("launcher run", results[2].name, figure, results[1].name,
                      results[2].medianNanoseconds / results[1].medianNanoseconds);
    bench::printRatio("launcher run", "TarvoLauncher peak RSS", std::to_string(contenders[2].peakKibibytes) + " KiB",
                      "3 MiB", static_cast<double>(contenders[2].peakKibibytes) / 3072.0);
  }
  {
    Scene few("few");
    Scene many("many");
    many.addUnrelatedBundles(5000);
    const Command fewLauncher({launcherPath}, few.environment());
    const Command manyLauncher({launcherPath}, many.environment());
    std::vector<Contender> contenders{{"TarvoLauncher: 2 bundles, both started", &fewLauncher},
                                      {"TarvoLauncher: 5,002 bundles, both started", &manyLauncher}};
    compare("launcher beside 5,000 bundles", contenders);
  }
}
