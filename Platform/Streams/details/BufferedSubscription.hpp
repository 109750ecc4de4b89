// Shared delivery piece of the single-subscriber sources (just, create, merge, combineLatest):
// the subscription handed to the downstream, which buffers values beyond its demand and
// delivers to it one call at a time through a Drain, never under a lock.
//
// Producers send values and a completion from any thread. The thread that finds no delivery
// running delivers, on its own thread, the buffered values that demand allows and then its
// own; a producer that finds a delivery running (on another thread, or further up its own
// stack) leaves its value in the buffer and returns: the delivering thread delivers it. So
// values go out in the order they were sent, one at a time, never beyond demand, and no
// producer waits for the downstream. The downstream receives this subscription first
// (start(), on the starting thread); values sent before wait in the buffer.
//
// A completion goes out once the values that demand allows are delivered (the rest is
// dropped), or, if so sent, after every buffered value. Demand the downstream returns for a
// value counts like a request: it is added, and passed to didRequest() so that a stage can ask
// its upstreams for it. cancel() never waits for a delivery: it stops delivery at once (a value
// already being delivered on another thread still arrives) and calls didTerminate() on the
// cancelling thread; the downstream is released by the delivering thread.
//
// Cost: a value sent while nothing is buffered and demand is left is delivered at once (taking
// the drain: two read-modify-writes around the call); a buffered value costs one buffer slot.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "Streams/Subscription.hpp"
#include "Streams/details/Drain.hpp"
#include "Streams/details/Fifo.hpp"

namespace platform::details {

// When a completion goes out: once demand allows no more buffered values (the rest is
// dropped), or only after every buffered value went out.
enum class CompletionTiming { afterDemanded, afterBuffer };

template <typename Output, typename Failure>
class BufferedSubscription : public Subscription,
                             public std::enable_shared_from_this<BufferedSubscription<Output, Failure>> {
 public:
  BufferedSubscription(SubscriberPointer<Output, Failure> downstream, std::string name)
      : name_(std::move(name)), downstream_(std::move(downstream)) {}

  // Delivers this subscription to the downstream inside this call, then whatever became
  // deliverable meanwhile (nothing is delivered before).
  void start() {
    const auto downstream = downstream_;  // cancelling from inside releases downstream_
    downstream->receiveSubscription(this->shared_from_this());
    submit(Control{Control::Kind::start});
  }

  void sendValue(const Output& value) {
    if (!drain_.tryRun([&] { receive(value); }, runner())) submit(Value{value});
  }
  void sendCompletion(const Completion<Failure>& completion, CompletionTiming timing = CompletionTiming::afterDemanded) {
    submit(Finish{completion, timing});
  }

  // Enqueue operations never call out (for a caller that orders sends under a lock of its own);
  // follow them with drain() once that lock is released.
  void enqueueValue(const Output& value) { drain_.post(Value{value}); }
  void enqueueCompletion(const Completion<Failure>& completion, CompletionTiming timing = CompletionTiming::afterDemanded) {
    drain_.post(Finish{completion, timing});
  }
  void drain() { drain_.runQueued(runner()); }

  void request(Demand demand) final {
    if (ended_.load(std::memory_order_acquire) || demand.isNone()) return;
    if (drain_.runningHere()) {
      demand_ += demand;  // asked from inside a delivery: the delivering loop goes on with it
    } else {
      submit(Control{Control::Kind::request, demand});
    }
    didRequest(demand);
  }

  void cancel() final {
    if (ended_.exchange(true, std::memory_order_acq_rel)) return;
    didTerminate(/*cancelled=*/true);
    submit(Control{Control::Kind::cancel});  // releases the buffer and the downstream on the delivering thread
  }

  [[nodiscard]] std::string description() const override { return name_; }

  // Whether the subscription was cancelled or its completion went out.
  [[nodiscard]] bool isTerminated() const { return ended_.load(std::memory_order_acquire); }

 protected:
  // Called after demand was asked for, by the downstream or returned from a value, outside any
  // lock and possibly on the delivering thread: e.g. to ask upstreams for it.
  virtual void didRequest(Demand) {}
  // Called once, after cancel (on the cancelling thread) or after the completion went out.
  virtual void didTerminate(bool /*cancelled*/) {}

 private:
  struct Value {
    Output value;
  };
  struct Finish {
    Completion<Failure> completion;
    CompletionTiming timing;
  };
  // Start, a request or cancel, as one alternative: each alternative of a variant is compiled
  // again for every value type.
  struct Control {
    enum class Kind { start, request, cancel };
    Kind kind;
    Demand demand = Demand::none();
  };
  using Event = std::variant<Value, Finish, Control>;

  auto runner() {
    return [this](Event& event) { run(event); };
  }
  void submit(Event event) { drain_.submit(std::move(event), runner()); }

  // Everything below runs on the delivering thread only.
  void run(Event& event) {
    std::visit(
        [this](auto& each) {
          using Kind = std::decay_t<decltype(each)>;
          if constexpr (std::is_same_v<Kind, Value>) {
            receive(each.value);
          } else if constexpr (std::is_same_v<Kind, Finish>) {
            if (finished_ || pendingCompletion_) return;
            pendingCompletion_ = std::move(each.completion);
            completionTiming_ = each.timing;
            flush();
          } else {
            control(each);
          }
        },
        event);
  }

  void control(const Control& event) {
    switch (event.kind) {
      case Control::Kind::start:
        if (started_ || finished_) return;
        started_ = true;
        flush();
        return;
      case Control::Kind::request:
        if (finished_) return;
        demand_ += event.demand;
        flush();
        return;
      case Control::Kind::cancel:
        finish();
        return;
    }
  }

  void receive(const Output& value) {
    if (finished_ || pendingCompletion_) return;
    if (started_ && buffer_.empty() && !demand_.isNone() && !ended_.load(std::memory_order_acquire)) {
      deliver(value);
      // The buffer and a pending completion change only in this runner's own events, which
      // wait behind this call: only a cancel leaves work for flush().
      if (!ended_.load(std::memory_order_acquire)) return;
    } else {
      buffer_.push(value);
    }
    flush();
  }

  void deliver(const Output& value) {
    demand_.consumeOne();
    const Demand more = downstream_->receiveValue(value);
    if (!more.isNone()) {
      demand_ += more;
      didRequest(more);
    }
  }

  // Delivers what demand allows, then a due completion.
  void flush() {
    while (started_ && !finished_) {
      if (ended_.load(std::memory_order_acquire)) {  // cancelled
        finish();
        return;
      }
      if (!buffer_.empty() && !demand_.isNone()) {
        const Output value = buffer_.pop();
        deliver(value);
        continue;
      }
      if (pendingCompletion_ && (completionTiming_ == CompletionTiming::afterDemanded || buffer_.empty())) {
        const Completion<Failure> completion = std::move(*pendingCompletion_);
        auto downstream = finish();
        if (!ended_.exchange(true, std::memory_order_acq_rel)) {
          downstream->receiveCompletion(completion);
          didTerminate(/*cancelled=*/false);
        }
      }
      return;
    }
  }

  // Ends delivery for good and hands out the downstream (released when the caller drops it).
  SubscriberPointer<Output, Failure> finish() {
    finished_ = true;
    buffer_.clear();
    pendingCompletion_.reset();
    return std::move(downstream_);
  }

  Drain<Event> drain_;
  std::atomic<bool> ended_{false};  // cancelled, or the completion went out
  const std::string name_;
  // The delivering thread's:
  SubscriberPointer<Output, Failure> downstream_;
  Demand demand_ = Demand::none();
  Fifo<Output> buffer_;
  std::optional<Completion<Failure>> pendingCompletion_;
  CompletionTiming completionTiming_ = CompletionTiming::afterDemanded;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace platform::details
