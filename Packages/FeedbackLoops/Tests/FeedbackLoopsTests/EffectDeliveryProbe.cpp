// A second process for the effect tests: the test flag is read once per process, so the tests
// start this program in each environment and read what it reports, one line per check:
//   runningTests=<0|1>      the flag, first read by eight threads at once (they must agree)
//   afterChange=<0|1>       the flag again, after the variable was set or removed
//   plain=<where> <values> <completion>
//   catch=<where> <values> <completion>
// <where> is "emitting-thread" (inside the send call, on the emitting thread) or "main-queue".
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Dispatch/DispatchQueue.hpp"
#include "FeedbackLoops/FallibleEffectPublisher.hpp"
#include "Streams/Just.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/Sink.hpp"

namespace {

thread_local bool insideSend = false;

struct ProbeError {
  int code = 0;
};

struct Seen {
  std::mutex mutex;
  std::string where;
  std::string values;
  std::string completion;
  bool done = false;
};

void note(Seen& seen, const std::string& value) {
  std::lock_guard lock(seen.mutex);
  const std::string here = insideSend ? "emitting-thread" : platform::isMainThread() ? "main-queue" : "elsewhere";
  if (seen.where.empty()) seen.where = here;
  if (seen.where != here) seen.where = "mixed";
  seen.values += (seen.values.empty() ? "" : ",") + value;
}

// Emits the values and then the completion on a thread of its own, and reports where and what
// the effect delivered.
template <typename Failure, typename MakeEffect, typename Emit>
std::string probe(MakeEffect makeEffect, Emit emit) {
  platform::PassthroughSubject<int, Failure> subject;
  Seen seen;
  auto effect = makeEffect(subject);
  using EffectFailure = typename decltype(effect)::Failure;
  auto cancellable = effect | platform::sink(
                                  [&seen](const platform::Completion<EffectFailure>& completion) {
                                    note(seen, completion.isFinished() ? "|" : "X");
                                    std::lock_guard lock(seen.mutex);
                                    seen.done = true;
                                  },
                                  [&seen](const int& value) { note(seen, std::to_string(value)); });
  // With the main queue the subscriber's receipt of its subscription (and so its demand) is
  // posted too: let it arrive before emitting into the subject, which keeps nothing.
  platform::RunLoop::drainMain();
  std::thread emitter([&] {
    insideSend = true;
    emit(subject);
    insideSend = false;
  });
  emitter.join();
  platform::RunLoop::runMainUntil([&seen] {
    std::lock_guard lock(seen.mutex);
    return seen.done;
  });
  std::lock_guard lock(seen.mutex);
  return seen.where + " " + seen.values;
}

}  // namespace

int main() {
  constexpr int readers = 8;
  std::latch start(readers);
  std::vector<int> readings(readers);
  std::vector<std::thread> threads;
  for (int reader = 0; reader < readers; ++reader) {
    threads.emplace_back([&, reader] {
      start.arrive_and_wait();
      readings[reader] = FeedbackLoops::isRunningTests() ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  for (const int reading : readings) {
    if (reading != readings.front()) {
      std::printf("runningTests=disagree\n");
      return 1;
    }
  }
  std::printf("runningTests=%d\n", readings.front());

  if (std::getenv("XCTestConfigurationFilePath")) {
    unsetenv("XCTestConfigurationFilePath");
  } else {
    setenv("XCTestConfigurationFilePath", "", 1);
  }
  std::printf("afterChange=%d\n", FeedbackLoops::isRunningTests() ? 1 : 0);

  std::printf("plain=%s\n", probe<platform::Never>(
                                [](const platform::PassthroughSubject<int, platform::Never>& subject) {
                                  return subject | FeedbackLoops::asEffect();
                                },
                                [](const platform::PassthroughSubject<int, platform::Never>& subject) {
                                  subject.send(1);
                                  subject.send(2);
                                  subject.send(platform::Completion<platform::Never>::finished());
                                })
                                .c_str());
  std::printf("catch=%s\n", probe<ProbeError>(
                                [](const platform::PassthroughSubject<int, ProbeError>& subject) {
                                  return subject | FeedbackLoops::asEffect([](const ProbeError& error) {
                                           return platform::just(error.code);
                                         });
                                },
                                [](const platform::PassthroughSubject<int, ProbeError>& subject) {
                                  subject.send(1);
                                  subject.send(platform::Completion<ProbeError>::failure(ProbeError{9}));
                                })
                                .c_str());
  return 0;
}
