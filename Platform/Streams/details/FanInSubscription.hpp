// Shared piece of the operators that subscribe to several upstreams and serve one downstream
// (mergeMany, combineLatest): the bookkeeping of the upstream subscriptions on top of the
// downstream's BufferedSubscription.
//
//   FanInSubscription<Output, Failure, Slots>  Slots holds one std::shared_ptr<Subscription>
//          per upstream (std::array or std::vector, sized by the caller).
//   attach(index, subscription)   the upstream's subscription: kept, and asked for all demand
//          requested so far; cancelled instead when that upstream has one already or the
//          upstreams were let go.
//   upstreamCompleted(index, completion)   a finish lets that upstream go, and once every
//          upstream has finished the downstream finishes after the buffered values; the first
//          failure fails the downstream and cancels every upstream. Late completions, after
//          the upstreams were let go, change nothing.
//   Demand the downstream asks for is asked of every upstream; cancelling the downstream
//   cancels every upstream.
//
// A subclass whose own state goes with the upstreams' (combineLatest's latest values) guards it
// with upstreamsMutex() and checks upstreamsEnded() under it. No lock is held while an
// upstream is asked or cancelled. Cost: one short lock per attach, completion and request;
// nothing on the per-value path, which is the BufferedSubscription's.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Locks/ThreadSafety.hpp"
#include "Streams/Subscription.hpp"
#include "Streams/details/AcceptUpstream.hpp"
#include "Streams/details/BufferedSubscription.hpp"

namespace platform::details {

template <typename Output, typename Failure, typename Slots>
class FanInSubscription : public BufferedSubscription<Output, Failure> {
 public:
  FanInSubscription(SubscriberPointer<Output, Failure> downstream, std::string name, Slots upstreams)
      : BufferedSubscription<Output, Failure>(std::move(downstream), std::move(name)),
        upstreams_(std::move(upstreams)),
        unfinished_(upstreams_.size()) {}

  void attach(std::size_t index, std::shared_ptr<Subscription> subscription) {
    Demand pending = Demand::none();
    const bool taken = acceptUpstream(mutex_, subscription, [&]() TARVO_REQUIRES(mutex_) {
      if (ended_ || upstreams_[index]) return false;
      upstreams_[index] = subscription;
      pending = requested_;
      return true;
    });
    if (taken && !pending.isNone()) subscription->request(pending);
  }

  void upstreamCompleted(std::size_t index, const Completion<Failure>& completion) {
    if (!completion.isFinished()) {
      this->enqueueCompletion(completion);
      cancelUpstreams();
      this->drain();
      return;
    }
    bool all;
    {
      MutexLock lock(mutex_);
      if (ended_) return;  // cancelled meanwhile: a late completion changes nothing
      upstreams_[index].reset();
      all = --unfinished_ == 0;
    }
    if (all) this->sendCompletion(Completion<Failure>::finished(), CompletionTiming::afterBuffer);
  }

 protected:
  [[nodiscard]] Mutex& upstreamsMutex() TARVO_RETURN_CAPABILITY(mutex_) { return mutex_; }
  // Whether the upstreams were let go (cancelled, or one failed). Caller holds upstreamsMutex().
  [[nodiscard]] bool upstreamsEnded() const TARVO_REQUIRES(mutex_) { return ended_; }

  void didRequest(Demand demand) override {
    Slots upstreams;
    {
      MutexLock lock(mutex_);
      requested_ += demand;
      upstreams = upstreams_;
    }
    for (const auto& upstream : upstreams) {
      if (upstream) upstream->request(demand);
    }
  }
  void didTerminate(bool cancelled) override {
    if (cancelled) cancelUpstreams();
  }

 private:
  void cancelUpstreams() {
    Slots upstreams;
    {
      MutexLock lock(mutex_);
      ended_ = true;
      upstreams.swap(upstreams_);
    }
    for (const auto& upstream : upstreams) {
      if (upstream) upstream->cancel();
    }
  }

  Mutex mutex_;
  Slots upstreams_ TARVO_GUARDED_BY(mutex_);
  std::size_t unfinished_ TARVO_GUARDED_BY(mutex_);
  Demand requested_ TARVO_GUARDED_BY(mutex_) = Demand::none();  // asked of each upstream so far
  bool ended_ TARVO_GUARDED_BY(mutex_) = false;
};

}  // namespace platform::details
