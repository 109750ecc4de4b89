// Test doubles for the stream tests: a source that records what it was asked, and a
// subscriber that records what it got and notes every broken stream rule.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Streams/Streams.hpp"
#include "Streams/Tests/Watchdog.hpp"

#if defined(__SANITIZE_THREAD__)
#define STREAMS_TEST_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define STREAMS_TEST_UNDER_THREAD_SANITIZER 1
#endif
#endif
#ifndef STREAMS_TEST_UNDER_THREAD_SANITIZER
#define STREAMS_TEST_UNDER_THREAD_SANITIZER 0
#endif

namespace streams_test {

// Stress tests run fewer rounds under ThreadSanitizer, which is many times slower.
inline constexpr bool underThreadSanitizer = STREAMS_TEST_UNDER_THREAD_SANITIZER != 0;

// Test doubles hold their subscriptions (and the sources their subscribers) like any stream
// stage that never ends; the cycles are broken at the end of the test program, so that the
// leak checker reports only what the library itself keeps alive.
inline std::vector<std::function<void()>>& programEndActions() {
  static std::vector<std::function<void()>> actions;
  return actions;
}
inline std::mutex& programEndMutex() {
  static std::mutex mutex;
  return mutex;
}
inline void atProgramEnd(std::function<void()> action) {
  std::lock_guard lock(programEndMutex());
  programEndActions().push_back(std::move(action));
}
struct BreakCyclesAtEnd : testing::Environment {
  void TearDown() override {
    std::vector<std::function<void()>> actions;
    {
      std::lock_guard lock(programEndMutex());
      actions.swap(programEndActions());
    }
    for (auto& action : actions) action();
  }
};
inline const bool cyclesBrokenAtEnd = (testing::AddGlobalTestEnvironment(new BreakCyclesAtEnd), true);

using platform::Completion;
using platform::Demand;
using platform::Subscription;
using streams_testing::Signal;
using streams_testing::Watchdog;


struct TestError {
  int code = 0;
  friend bool operator==(const TestError&, const TestError&) = default;
};
inline std::ostream& operator<<(std::ostream& stream, const TestError& error) { return stream << "TestError(" << error.code << ")"; }

// A publisher whose every subscription the test drives by hand.
template <typename T, typename F = TestError>
class TestSource {
 public:
  using Output = T;
  using Failure = F;

  class Link final : public Subscription {
   public:
    explicit Link(platform::SubscriberPointer<T, F> downstream) : downstream_(std::move(downstream)) {}
    void request(Demand demand) override {
      std::lock_guard lock(mutex_);
      requests.push_back(demand);
      outstanding += demand;
    }
    void cancel() override {
      std::lock_guard lock(mutex_);
      ++cancelCount;
    }
    // Sends if demand is left (what a well-behaved source does); returns whether it sent.
    bool send(const T& value) {
      {
        std::lock_guard lock(mutex_);
        if (cancelCount > 0 || completed || outstanding.isNone()) return false;
        outstanding.consumeOne();
      }
      const Demand more = downstream_->receiveValue(value);
      std::lock_guard lock(mutex_);
      outstanding += more;
      return true;
    }
    // Sends whatever the state: for checking that a stage guards itself.
    void forceSend(const T& value) { downstream_->receiveValue(value); }
    void complete(const Completion<F>& completion) {
      {
        std::lock_guard lock(mutex_);
        completed = true;
      }
      downstream_->receiveCompletion(completion);
    }
    void finish() { complete(Completion<F>::finished()); }
    void failWith(F error) { complete(Completion<F>::failure(std::move(error))); }
    [[nodiscard]] bool isCancelled() const {
      std::lock_guard lock(mutex_);
      return cancelCount > 0;
    }
    [[nodiscard]] Demand totalRequested() const {
      std::lock_guard lock(mutex_);
      Demand total = Demand::none();
      for (auto demand : requests) total += demand;
      return total;
    }
    std::string description() const override { return "TestSource"; }

    mutable std::mutex mutex_;
    std::vector<Demand> requests;
    Demand outstanding = Demand::none();
    int cancelCount = 0;
    bool completed = false;

   private:
    platform::SubscriberPointer<T, F> downstream_;
  };

  TestSource() {
    atProgramEnd([weakState = std::weak_ptr<State>(state_)] {
      if (auto state = weakState.lock()) state->links.clear();
    });
  }

  void subscribe(platform::SubscriberPointer<T, F> subscriber) const {
    auto link = std::make_shared<Link>(subscriber);
    {
      std::lock_guard lock(state_->mutex);
      state_->links.push_back(link);
    }
    subscriber->receiveSubscription(link);
  }

  [[nodiscard]] std::size_t subscriptionCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->links.size();
  }
  [[nodiscard]] std::shared_ptr<Link> link(std::size_t index = 0) const {
    std::lock_guard lock(state_->mutex);
    return state_->links.at(index);
  }
  [[nodiscard]] std::shared_ptr<Link> last() const {
    std::lock_guard lock(state_->mutex);
    return state_->links.back();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Link>> links;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Records events; asks for `initialDemand` on subscription and `demandPerValue` per value.
// Notes a violation for: a value or completion before the subscription, a value beyond demand,
// anything after a completion, a second subscription.
template <typename T, typename F = TestError>
class Recorder final : public platform::Subscriber<T, F> {
 public:
  explicit Recorder(Demand initialDemand = Demand::unlimited(), Demand demandPerValue = Demand::none())
      : initialDemand_(initialDemand), demandPerValue_(demandPerValue) {}

  void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
    {
      std::lock_guard lock(mutex_);
      if (everSubscribed_) violations.push_back("second subscription");
      everSubscribed_ = true;
      subscription_ = subscription;
      granted_ += initialDemand_;
    }
    if (!initialDemand_.isNone()) subscription->request(initialDemand_);
  }
  Demand receiveValue(const T& value) override {
    CallGuard guard(*this);
    std::lock_guard lock(mutex_);
    if (!everSubscribed_) violations.push_back("value before subscription");
    if (cancelled_) ++valuesAfterCancel;  // in flight while cancelling: allowed, counted
    if (completions_ > 0) violations.push_back("value after completion");
    if (!granted_.allows(values.size() + 1)) violations.push_back("value beyond demand");
    values.push_back(value);
    granted_ += demandPerValue_;
    return demandPerValue_;
  }
  void receiveCompletion(const Completion<F>& completion) override {
    CallGuard guard(*this);
    std::lock_guard lock(mutex_);
    if (!everSubscribed_) violations.push_back("completion before subscription");
    if (++completions_ > 1) violations.push_back("second completion");
    finished = finished || completion.isFinished();
    if constexpr (!std::is_same_v<F, platform::Never>) {
      if (completion.isFailure()) failures.push_back(completion.error());
    }
    subscription_.reset();  // as every subscriber does: the link ends here
  }

  void request(Demand demand) {
    std::shared_ptr<Subscription> subscription;
    {
      std::lock_guard lock(mutex_);
      granted_ += demand;
      subscription = subscription_;
    }
    if (subscription) subscription->request(demand);
  }
  void cancel() {
    std::shared_ptr<Subscription> subscription;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      subscription = std::move(subscription_);
    }
    if (subscription) subscription->cancel();
  }

  [[nodiscard]] std::vector<T> valuesSeen() const {
    std::lock_guard lock(mutex_);
    return values;
  }
  [[nodiscard]] int completionCount() const {
    std::lock_guard lock(mutex_);
    return completions_;
  }
  [[nodiscard]] bool hasSubscription() const {
    std::lock_guard lock(mutex_);
    return subscription_ != nullptr;
  }
  [[nodiscard]] std::string subscriptionName() const {
    std::lock_guard lock(mutex_);
    return subscription_ ? subscription_->description() : "";
  }

  mutable std::mutex mutex_;
  std::vector<T> values;
  std::vector<F> failures;
  std::atomic<bool> overlapped{false};
  int valuesAfterCancel = 0;  // two deliveries at the same time (from two threads)
  std::vector<std::string> violations;
  bool finished = false;

 private:
  struct CallGuard {
    explicit CallGuard(Recorder& recorder) : recorder_(recorder) {
      if (recorder_.activeCalls_.fetch_add(1) > 0) recorder_.overlapped = true;
    }
    ~CallGuard() { recorder_.activeCalls_.fetch_sub(1); }
    Recorder& recorder_;
  };
  std::atomic<int> activeCalls_{0};
  Demand initialDemand_;
  Demand demandPerValue_;
  Demand granted_ = Demand::none();
  int completions_ = 0;
  bool everSubscribed_ = false;
  bool cancelled_ = false;
  std::shared_ptr<Subscription> subscription_;
};

template <typename T, typename F = TestError>
std::shared_ptr<Recorder<T, F>> makeRecorder(Demand initialDemand = Demand::unlimited(), Demand demandPerValue = Demand::none()) {
  auto recorder = std::make_shared<Recorder<T, F>>(initialDemand, demandPerValue);
  atProgramEnd([weakRecorder = std::weak_ptr<Recorder<T, F>>(recorder)] {
    if (auto held = weakRecorder.lock()) held->cancel();
  });
  return recorder;
}

// A text output stream that collects into a shared string.
struct TextCollector {
  std::shared_ptr<std::vector<std::string>> writes = std::make_shared<std::vector<std::string>>();
  void write(std::string_view text) { writes->emplace_back(text); }
  [[nodiscard]] std::string text() const {
    std::string all;
    for (const auto& each : *writes) all += each;
    return all;
  }
};

}  // namespace streams_test

namespace streams_test {

// Scripts: "1 2 |" sends 1, 2, then finished; "1 X3" sends 1, then fails with TestError{3}.
// Results are rendered the same way ("2 4 |").
template <typename T>
std::string renderValue(const T& value) {
  return platform::details::describe(value);
}
template <typename... Ts>
std::string renderValue(const std::tuple<Ts...>& values) {
  std::string text = "(";
  std::apply([&](const auto&... each) { ((text += renderValue(each) + ","), ...); }, values);
  text.back() = ')';
  return text;
}

template <typename T, typename F>
std::string render(const Recorder<T, F>& recorder) {
  std::lock_guard lock(recorder.mutex_);
  std::string text;
  for (const auto& value : recorder.values) text += renderValue(value) + " ";
  if (recorder.finished) text += "| ";
  if constexpr (!std::is_same_v<F, platform::Never>) {
    for (const auto& failure : recorder.failures) text += "X" + std::to_string(failure.code) + " ";
  }
  for (const auto& violation : recorder.violations) text += "!" + violation + " ";
  if (!text.empty()) text.pop_back();
  return text;
}

// Plays a script into one link of a source (the latest one when it is sent to).
template <typename Link>
void play(const std::string& script, const std::function<std::shared_ptr<Link>()>& link) {
  std::istringstream tokens(script);
  std::string token;
  while (tokens >> token) {
    if (token == "|") {
      link()->finish();
    } else if (token[0] == 'X') {
      link()->failWith(TestError{std::stoi(token.substr(1))});
    } else {
      link()->send(std::stoi(token));
    }
  }
}

// Subscribes build(source) with a recorder, plays the script into the source and renders
// what the recorder saw.
template <typename Build>
std::string run(const Build& build, const std::string& script, Demand demand = Demand::unlimited()) {
  TestSource<int> source;
  auto publisher = build(source);
  using P = decltype(publisher);
  auto recorder = makeRecorder<typename P::Output, typename P::Failure>(demand);
  publisher.subscribe(recorder);
  play<typename TestSource<int>::Link>(script, [&] { return source.last(); });
  return render(*recorder);
}

}  // namespace streams_test
