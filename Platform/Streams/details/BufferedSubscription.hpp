// Shared delivery piece of every source (subjects, just, create, merge, combineLatest): a
// subscription that delivers to its downstream one call at a time, never under its state lock.
//
// Producers enqueue values and a completion under a short state lock, then deliver what
// demand allows themselves, on their own thread, holding only the delivery mutex. A producer
// on another thread waits for a running delivery to this subscriber to end (so a fast sender
// cannot capture the delivering thread, and each value is delivered on the thread that sent
// it, or by the delivery already running); an event produced from inside a delivery on the
// same thread is queued and delivered right after it. cancel() takes only the state lock: it
// never waits for a delivery. The first delivery is the downstream's receipt of this
// subscription (start()).
//
// What happens to a value that finds no demand is the producer's choice (Overflow):
//   drop        dropped (passthrough subject)
//   keepLatest  replaces the one waiting value (current-value subject, replay)
//   buffer      waits in an unbounded buffer (create, just, merge)
// A completion goes out once the values that demand allows are delivered (the rest is
// dropped), or, if so enqueued, after every buffered value.
//
// Caveat (as with the platform's subjects): two threads that each deliver into a subscriber
// that feeds the other's can wait for each other; keep such cycles on one thread or queue.
// Cost: per value one lock/unlock of each of the two mutexes and one std::deque slot.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "Streams/Subscription.hpp"

namespace platform::details {

enum class Overflow { drop, keepLatest, buffer };
// When a completion goes out: once demand allows no more buffered values (the rest is
// dropped), or only after every buffered value went out.
enum class CompletionTiming { afterDemanded, afterBuffer };

template <typename Output, typename Failure>
class BufferedSubscription : public Subscription,
                             public std::enable_shared_from_this<BufferedSubscription<Output, Failure>> {
 public:
  explicit BufferedSubscription(SubscriberPointer<Output, Failure> downstream, std::string name)
      : downstream_(std::move(downstream)), name_(std::move(name)) {}

  // Delivers this subscription to the downstream, then whatever became deliverable meanwhile.
  void start() {
    std::lock_guard delivery(deliveryMutex_);
    {
      std::lock_guard lock(mutex_);
      delivering_ = true;
      deliveringThread_ = std::this_thread::get_id();
    }
    downstream_->receiveSubscription(this->shared_from_this());
    std::unique_lock lock(mutex_);
    started_ = true;
    drainDelivering(lock);
  }

  // Enqueue operations never call out; follow them with drain() outside any lock of yours.
  void enqueueValue(const Output& value, Overflow overflow) {
    std::lock_guard lock(mutex_);
    enqueueValueLocked(value, overflow);
  }
  void enqueueCompletion(const Completion<Failure>& completion, CompletionTiming timing = CompletionTiming::afterDemanded) {
    std::lock_guard lock(mutex_);
    if (terminal_ || pendingCompletion_) return;
    pendingCompletion_ = completion;
    completionTiming_ = timing;
  }

  void sendValue(const Output& value, Overflow overflow) {
    enqueueValue(value, overflow);
    drain();
  }
  void sendCompletion(const Completion<Failure>& completion, CompletionTiming timing = CompletionTiming::afterDemanded) {
    enqueueCompletion(completion, timing);
    drain();
  }

  void drain() {
    {
      std::lock_guard lock(mutex_);
      if (!started_ || terminal_ || !hasDeliverableLocked()) return;
      if (delivering_ && deliveringThread_ == std::this_thread::get_id()) return;  // the running delivery takes it
    }
    std::lock_guard delivery(deliveryMutex_);
    std::unique_lock lock(mutex_);
    if (terminal_) return;
    delivering_ = true;
    deliveringThread_ = std::this_thread::get_id();
    drainDelivering(lock);
  }

  void request(Demand demand) final {
    {
      std::lock_guard lock(mutex_);
      if (terminal_) return;
      demand_ += demand;
    }
    didRequest(demand);
    drain();
  }

  void cancel() final {
    {
      std::lock_guard lock(mutex_);
      if (terminal_) return;
      terminal_ = true;
      buffer_.clear();
      pendingCompletion_.reset();
    }
    didTerminate(/*cancelled=*/true);
  }

  [[nodiscard]] std::string description() const override { return name_; }

  [[nodiscard]] bool isTerminated() const {
    std::lock_guard lock(mutex_);
    return terminal_;
  }

 protected:
  // Called after demand was added (outside the lock), e.g. to ask upstreams for more.
  virtual void didRequest(Demand) {}
  // Called once, outside the lock, after cancel or after the completion went out.
  virtual void didTerminate(bool /*cancelled*/) {}

  void enqueueValueLocked(const Output& value, Overflow overflow) {
    if (terminal_ || pendingCompletion_) return;
    if (demand_.allows(buffer_.size() + 1)) {
      buffer_.push_back(value);
      return;
    }
    switch (overflow) {
      case Overflow::drop: return;
      case Overflow::keepLatest:
        if (!demand_.allows(buffer_.size())) {  // already one value waiting beyond demand
          buffer_.back() = value;
        } else {
          buffer_.push_back(value);
        }
        return;
      case Overflow::buffer: buffer_.push_back(value); return;
    }
  }
  mutable std::mutex mutex_;

 private:
  [[nodiscard]] bool hasDeliverableLocked() const {
    return (!buffer_.empty() && !demand_.isNone()) || pendingCompletion_.has_value();
  }

  // Runs with deliveryMutex_ and `lock` (on mutex_) held and delivering_ set; `lock` is
  // released around each call out, and on return after a completion.
  void drainDelivering(std::unique_lock<std::mutex>& lock) {
    while (!terminal_) {
      if (!buffer_.empty() && !demand_.isNone()) {
        Output value = std::move(buffer_.front());
        buffer_.pop_front();
        demand_.consumeOne();
        lock.unlock();
        const Demand more = downstream_->receiveValue(value);
        lock.lock();
        if (!terminal_) demand_ += more;
        continue;
      }
      if (pendingCompletion_ && (completionTiming_ == CompletionTiming::afterDemanded || buffer_.empty())) {
        Completion<Failure> completion = std::move(*pendingCompletion_);
        pendingCompletion_.reset();
        terminal_ = true;
        buffer_.clear();
        delivering_ = false;
        lock.unlock();
        downstream_->receiveCompletion(completion);
        didTerminate(/*cancelled=*/false);
        return;
      }
      break;
    }
    delivering_ = false;
  }

  const SubscriberPointer<Output, Failure> downstream_;
  const std::string name_;
  Demand demand_ = Demand::none();         // guarded by mutex_
  std::deque<Output> buffer_;              // guarded by mutex_
  std::optional<Completion<Failure>> pendingCompletion_;  // guarded by mutex_
  CompletionTiming completionTiming_ = CompletionTiming::afterDemanded;  // guarded by mutex_
  bool delivering_ = false;                // guarded by mutex_
  std::thread::id deliveringThread_;       // guarded by mutex_
  std::mutex deliveryMutex_;               // held while calling the downstream
  bool started_ = false;                   // guarded by mutex_
  bool terminal_ = false;                  // guarded by mutex_
};

}  // namespace platform::details
