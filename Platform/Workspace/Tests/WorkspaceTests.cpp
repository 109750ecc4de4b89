#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Core/Error.hpp"
#include "PropertyList/Codec.hpp"
#include "TemporaryEnvironment.hpp"
#include "Workspace/ProcessTable.hpp"
#include "Workspace/Workspace.hpp"

namespace fs = std::filesystem;
namespace plist = platform::plist;
using platform::Workspace;

namespace {

fs::path makeBundle(const fs::path& folder, const std::string& name, const plist::Dictionary& info,
                    const std::optional<std::string>& script = std::nullopt) {
  const fs::path bundle = folder / (name + ".app");
  fs::create_directories(bundle / "Contents" / "MacOS");
  const auto bytes = plist::encodeBinary(info);
  std::ofstream(bundle / "Contents" / "Info.plist", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                            static_cast<std::streamsize>(bytes.size()));
  if (script) {
    const fs::path executable = bundle / "Contents" / "MacOS" / name;
    std::ofstream(executable) << *script;
    fs::permissions(executable, fs::perms::owner_all);
  }
  return bundle;
}

bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string readFile(const fs::path& file) {
  std::ifstream stream(file);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Records its arguments, one per line, then whether it got a session of its own.
constexpr const char* recordingScript =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$0.arguments.tmp\"\n"
    "mv \"$0.arguments.tmp\" \"$0.arguments\"\n";

}  // namespace

class WorkspaceTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  fs::path userApplications = environment.root() / "data-home" / "applications";
  fs::path systemApplications = environment.root() / "data-dir" / "applications";

  void SetUp() override {
    setenv("XDG_DATA_HOME", (environment.root() / "data-home").c_str(), 1);
    setenv("XDG_DATA_DIRS", ("relative:" + (environment.root() / "data-dir").string()).c_str(), 1);
  }
};

TEST_F(WorkspaceTest, FindsTheFirstBundleWithExactlyThatIdentifier) {
  makeBundle(userApplications, "Other", {{"CFBundleIdentifier", "com.vantoro.tarvoquelmar"}});
  makeBundle(userApplications, "NoIdentifier", {{"CFBundleName", "x"}});
  makeBundle(systemApplications, "System", {{"CFBundleIdentifier", "com.vantoro.TarvoQuelmar"}});
  const auto user = makeBundle(userApplications, "User", {{"CFBundleIdentifier", "com.vantoro.TarvoUninstall"}});
  makeBundle(systemApplications, "Shadowed", {{"CFBundleIdentifier", "com.vantoro.TarvoUninstall"}});

  Workspace workspace;
  EXPECT_EQ(workspace.urlForApplication("com.vantoro.TarvoQuelmar"), systemApplications / "System.app");
  EXPECT_EQ(workspace.urlForApplication("com.vantoro.TarvoUninstall"), user);
  EXPECT_EQ(workspace.urlForApplication("com.vantoro.Tarvo"), std::nullopt);
  EXPECT_EQ(workspace.urlForApplication(""), std::nullopt);
}

TEST_F(WorkspaceTest, LaunchPassesArgumentsExactlyWithoutAShell) {
  const auto bundle = makeBundle(userApplications, "Recorder",
                                 {{"CFBundleIdentifier", "com.vantoro.Recorder"}, {"CFBundleExecutable", "Recorder"}},
                                 recordingScript);
  Workspace workspace;
  const plist::Dictionary configuration{
      {std::string(Workspace::launchConfigurationArguments), plist::Array{"--silent", "two words", "$(touch x)"}}};
  const auto launched = workspace.launchApplication(bundle, {}, configuration);
  EXPECT_EQ(launched.bundleIdentifier, "com.vantoro.Recorder");
  EXPECT_GT(launched.processIdentifier, 0);
  const fs::path record = bundle / "Contents" / "MacOS" / "Recorder.arguments";
  ASSERT_TRUE(waitFor([&] { return fs::exists(record); }));
  EXPECT_EQ(readFile(record), "--silent\ntwo words\n$(touch x)\n");
}

TEST_F(WorkspaceTest, LaunchFailuresAreReportedAsErrors) {
  const auto noInfo = userApplications / "NoInfo.app";
  fs::create_directories(noInfo / "Contents" / "MacOS");
  const auto missing = makeBundle(userApplications, "Missing", {{"CFBundleExecutable", "Missing"}});
  const auto notExecutable = makeBundle(userApplications, "Plain", {{"CFBundleExecutable", "Plain"}}, "#!/bin/sh\n");
  fs::permissions(notExecutable / "Contents" / "MacOS" / "Plain", fs::perms::owner_read | fs::perms::owner_write);
  const auto unnamed = makeBundle(userApplications, "Unnamed", {{"CFBundleIdentifier", "x"}});
  Workspace workspace;
  for (const auto& bundle : {noInfo, missing, unnamed, userApplications / "Absent.app"}) {
    EXPECT_THROW(workspace.launchApplication(bundle, {}, {}), platform::Error) << bundle;
  }
  if (::geteuid() != 0) {  // root may run anything
    EXPECT_THROW(workspace.launchApplication(notExecutable, {}, {}), platform::Error);
  }
}

TEST_F(WorkspaceTest, RunningApplicationsAreThisUsersProcessesInBundles) {
  const auto scripted = makeBundle(userApplications, "Scripted",
                                   {{"CFBundleIdentifier", "com.vantoro.Scripted"}, {"CFBundleExecutable", "Scripted"}},
                                   "#!/bin/sh\nwhile :; do sleep 1; done\n");
  const auto anonymous = makeBundle(userApplications, "Anonymous", {{"CFBundleExecutable", "Anonymous"}});
  fs::copy_file("/bin/sleep", anonymous / "Contents" / "MacOS" / "Anonymous");
  Workspace workspace;
  const plist::Dictionary sleepLong{{std::string(Workspace::launchConfigurationArguments), plist::Array{"30"}}};
  const auto first = workspace.launchApplication(scripted, {}, {});
  const auto second = workspace.launchApplication(anonymous, {}, sleepLong);

  auto find = [&](pid_t process) -> std::optional<platform::RunningApplication> {
    for (auto& application : workspace.runningApplications()) {
      if (application.processIdentifier == process) return application;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(waitFor([&] { return find(first.processIdentifier) && find(second.processIdentifier); }));
  EXPECT_EQ(find(first.processIdentifier)->bundleIdentifier, "com.vantoro.Scripted");
  EXPECT_EQ(find(first.processIdentifier)->bundleURL, scripted);
  EXPECT_EQ(find(second.processIdentifier)->bundleIdentifier, std::nullopt);
  ::kill(first.processIdentifier, SIGKILL);
  ::kill(second.processIdentifier, SIGKILL);
}

TEST(ProcessTable, FindsTheBundleOfAProcessOrItsScript) {
  using platform::processes::bundleOfProcess;
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    fs::path executable;
    std::string commandLine;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"executable", "/a/X.app/Contents/MacOS/x", "x" + nul, fs::path("/a/X.app")},
      {"script", "/bin/sh", "/bin/sh" + nul + "/a/Y.app/Contents/MacOS/y" + nul + "--silent" + nul, fs::path("/a/Y.app")},
      {"plain argument", "/usr/bin/python3", "python3" + nul + "-u" + nul + "script.py" + nul, std::nullopt},
      {"plain program", "/bin/sleep", "sleep" + nul + "30" + nul, std::nullopt},
      {"option only", "/bin/sh", "sh" + nul + "-c" + nul, std::nullopt},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(bundleOfProcess(testCase.executable, testCase.commandLine, [] { return fs::path("/w/Z.app"); }),
              testCase.expected)
        << testCase.name;
  }
  EXPECT_EQ(bundleOfProcess("/usr/bin/python3", "python3" + nul + "Contents/MacOS/z" + nul,
                            [] { return fs::path("/w/Z.app"); }),
            fs::path("/w/Z.app"));
}
