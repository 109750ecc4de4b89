// Effect delivery: where effects deliver, by scheduler and by the process's test flag. The flag
// is read once per process, so its cases run the probe program in an environment of their own.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FeedbackLoops/FallibleEffectPublisher.hpp"
#include "Streams/Just.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/TestScheduler.hpp"
#include "Support.hpp"

// The POSIX process environment, a null-terminated array of "NAME=value" strings; runProbe copies
// it to build the probe's environment.
extern char** environ;

namespace {

using FeedbackLoops::asEffect;
using FeedbackLoops::FallibleEffectPublisher;
using feedback_loops_test::record;
using feedback_loops_test::TestError;
using platform::Completion;
using platform::PassthroughSubject;
using platform::TestScheduler;

// runProbe always strips this variable from the inherited environment and adds it back only when a
// case supplies a value.
constexpr const char* variable = "XCTestConfigurationFilePath";

struct ProbeResult {
  // Stays -1 when the pipe or the spawn fails or the child does not exit normally, so such a run
  // fails the exit-status check instead of passing.
  int exitStatus = -1;
  std::string output;
};

// Runs the probe with this process's environment, the test variable removed, then set to
// `value` if there is one.
ProbeResult runProbe(const std::optional<std::string>& value) {
  std::vector<std::string> entries;
  for (char** each = environ; *each; ++each) {
    // An entry is dropped only if its name is exactly the variable: the prefix must match and be
    // followed directly by '=', so a longer name that merely begins with it is kept.
    if (std::strncmp(*each, variable, std::strlen(variable)) != 0 || (*each)[std::strlen(variable)] != '=') entries.emplace_back(*each);
  }
  // An empty optional leaves the variable absent; an empty string still sets it, producing an
  // entry with nothing after '=', which the probe must count as present.
  if (value) entries.push_back(std::string(variable) + "=" + *value);
  std::vector<char*> environment;
  // These pointers point into the strings held by entries, so entries must outlive the spawn call;
  // data() gives the non-const char* that the environment array is typed to hold.
  for (auto& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);

  int pipeEnds[2];
  // On failure the default result comes back: exitStatus -1 and empty output, failing both
  // expectations.
  if (pipe(pipeEnds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdout becomes the write end and the read end is closed, so only the parent
  // reads.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  // Copied into a char array because argv is an array of non-const char*; the macro must expand to
  // a string literal naming the program.
  char program[] = EFFECT_DELIVERY_PROBE;
  char* arguments[] = {program, nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program, &actions, nullptr, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end before reading; while it held one, read could never see end of
  // file and the loop below would block after the child exits.
  close(pipeEnds[1]);
  ProbeResult result;
  if (spawned == 0) {
    char buffer[512];
    // Reads until end of file (0) or an error (-1), appending only the bytes each read returned.
    for (ssize_t count; (count = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<std::size_t>(count));
    int status = 0;
    // Waiting only after the pipe is drained keeps a child with more output than the pipe holds
    // from blocking while the parent waits.
    waitpid(child, &status, 0);
    // A child ended by a signal reports -1, the same as a failed spawn.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipeEnds[0]);
  return result;
}

struct EnvironmentCase {
  const char* name;
  std::optional<std::string> value;
  // The probe's whole stdout, compared exactly, so both line order and every newline matter.
  std::string expected;
};

class EffectDeliveryByEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(EffectDeliveryByEnvironment, TheProbeReportsWhereEffectsDeliver) {
  const auto result = runProbe(GetParam().value);
  // A probe whose readers disagree prints runningTests=disagree and exits 1, failing both this
  // check and the output check.
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    FallibleEffectPublisher, EffectDeliveryByEnvironment,
    testing::Values(
        // Present, whatever its value: no hop, and the flag stays as first read.
        EnvironmentCase{"VariableEmpty", "",
                        "runningTests=1\nafterChange=1\nplain=emitting-thread 1,2,|\ncatch=emitting-thread 1,9,|\n"},
        EnvironmentCase{"VariableSet", "/tmp/configuration",
                        "runningTests=1\nafterChange=1\nplain=emitting-thread 1,2,|\ncatch=emitting-thread 1,9,|\n"},
        // Absent: delivered on the main queue; the catch form never passes the failure on.
        EnvironmentCase{"VariableAbsent", std::nullopt,
                        "runningTests=0\nafterChange=0\nplain=main-queue 1,2,|\ncatch=main-queue 1,9,|\n"}),
    [](const testing::TestParamInfo<EnvironmentCase>& param) { return std::string(param.param.name); });

// An empty optional scheduler means no hop: the sink runs inside send, on the emitter thread.
TEST(FallibleEffectPublisher, WithoutASchedulerItDeliversWhatThePublisherEmitsOnTheEmittingThread) {
  PassthroughSubject<int, TestError> subject;
  FallibleEffectPublisher effect(subject, std::optional<TestScheduler>());
  std::thread::id deliveredOn;
  auto cancellable = effect | platform::sink([](const Completion<TestError>&) {},
                                             [&deliveredOn](const int&) { deliveredOn = std::this_thread::get_id(); });
  std::thread emitter([&subject] { subject.send(1); });
  // Taken before join, because a joined thread reports a default-constructed id.
  const auto emitterId = emitter.get_id();
  emitter.join();
  EXPECT_EQ(deliveredOn, emitterId);
}

TEST(FallibleEffectPublisher, WithASchedulerValuesAndFailureWaitForIt) {
  TestScheduler scheduler;
  PassthroughSubject<int, TestError> subject;
  auto events = record(subject | asEffect(scheduler));
  // Without this run the demand would still be pending, and values sent into the subject could be
  // dropped.
  scheduler.run();  // the subscriber's receipt of its subscription (and so its demand) waits too
  subject.send(1);
  subject.send(Completion<TestError>::failure(TestError{4}));
  // Both the value and the failure are only scheduled at this point, so nothing is recorded yet.
  EXPECT_TRUE(events.values().empty());
  EXPECT_EQ(events.completion(), "");
  scheduler.run();
  EXPECT_EQ(events.values(), std::vector<int>{1});
  EXPECT_EQ(events.completion(), "X4");
}

TEST(FallibleEffectPublisher, CatchingOnASchedulerReplacesTheFailureWithTheHandlersPublisher) {
  TestScheduler scheduler;
  PassthroughSubject<int, TestError> subject;
  auto effect = subject | asEffect(scheduler, [](const TestError& error) {
                  // The handler fails with code + 1, so failure 4 becomes 5; seeing "X5" shows the
                  // completion came from the handler.
                  return platform::fail<int, TestError>(TestError{error.code + 1});
                });
  // Catching keeps the effect type and its TestError failure, since the handler's publisher can
  // itself fail.
  static_assert(std::is_same_v<decltype(effect), FallibleEffectPublisher<int, TestError>>);
  auto events = record(effect);
  scheduler.run();
  subject.send(1);
  subject.send(Completion<TestError>::failure(TestError{4}));
  scheduler.run();
  EXPECT_EQ(events.values(), std::vector<int>{1});
  EXPECT_EQ(events.completion(), "X5") << "the handler's failure, not the original one";
}

}  // namespace
