// Shared piece of share(), shareReplay() and the main-thread streams: one upstream
// connection multicast through a subject, connected when the first subscriber arrives and
// cancelled when the last one leaves.
//
//   ShareMode            replay of the latest value    after the last subscriber left / after completion
//   multicast            no                            reconnects / stays completed
//   replayLatest         latest value and completion   reconnects, keeping the latest / stays completed
//   replayWhileConnected latest value                  starts afresh (nothing replayed) / starts afresh
//   multicastWhileConnected no                         reconnects / starts afresh
//
// Cost: per subscriber one subject member (one allocation); per value one subject send (no
// lock when no other thread is delivering), which calls the subscribers directly.
// Thread safety: subscribe and cancel from any thread; connecting and disconnecting never
// call out under the lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Locks/ThreadSafety.hpp"
#include "Streams/Publisher.hpp"
#include "Streams/details/AcceptUpstream.hpp"
#include "Streams/details/InlineStages.hpp"
#include "Streams/details/SubjectCore.hpp"

namespace platform::details {

enum class ShareMode { multicast, replayLatest, replayWhileConnected, multicastWhileConnected };

constexpr bool startsAfreshAfterCompletion(ShareMode mode) {
  return mode == ShareMode::replayWhileConnected || mode == ShareMode::multicastWhileConnected;
}

// The share's subject, connection and subscriber count. It depends on the values' types, not on
// the upstream: one class serves every upstream chain of the same types (ShareCore adds the
// upstream).
template <typename Output, typename Failure>
class ShareState : public SubjectCore<Output, Failure>::Membership,
                   public std::enable_shared_from_this<ShareState<Output, Failure>> {
  using Subject = SubjectCore<Output, Failure>;

 public:
  explicit ShareState(ShareMode mode) : mode_(mode) {}

 protected:
  class Connection;

  // Joins the subscriber to the subject; returns the connection to subscribe to the upstream
  // when this subscriber is the one that connects.
  std::shared_ptr<Connection> join(SubscriberPointer<Output, Failure> subscriber) {
    std::shared_ptr<Subject> subject;
    std::shared_ptr<Connection> connection;
    {
      MutexLock lock(mutex_);
      if (!subject_) subject_ = makeSubject();
      subject = subject_;
      ++subscribers_;
      if (!connection_ && !completed_) {
        connection_ = std::make_shared<Connection>(this->weak_from_this(), subject);
        connection = connection_;
      }
    }
    // The subscriber joins the subject itself; its membership counts it out again.
    subject->subscribe(std::move(subscriber), this->shared_from_this());
    return connection;
  }

 private:
  std::shared_ptr<Subject> makeSubject() const {
    const auto replay = mode_ == ShareMode::replayLatest           ? Subject::Replay::latestAndCompletion
                        : mode_ == ShareMode::replayWhileConnected ? Subject::Replay::latestUntilComplete
                                                                   : Subject::Replay::nothing;
    // A replaying subscriber that has not asked yet (its request may still be on its way
    // through a scheduler) gets the latest value once it asks, as it would on joining.
    const auto overflow = replay == Subject::Replay::nothing ? Overflow::drop : Overflow::keepLatest;
    return std::make_shared<Subject>(overflow, replay, Readable::nothing, std::nullopt, "Share");
  }

  // A subscriber left (cancel or completion).
  void left() override {
    std::shared_ptr<Connection> connection;
    {
      MutexLock lock(mutex_);
      if (subscribers_ > 0) --subscribers_;
      if (subscribers_ > 0) return;
      connection = std::move(connection_);
      if (startsAfreshAfterCompletion(mode_)) subject_.reset();
    }
    if (connection) connection->cancel();
  }

  void connectionCompleted(const Connection* connection) {
    std::shared_ptr<Connection> finished;  // released after the lock
    MutexLock lock(mutex_);
    if (connection_.get() != connection) return;
    finished = std::move(connection_);
    if (startsAfreshAfterCompletion(mode_)) {
      subject_.reset();
    } else {
      completed_ = true;
    }
  }

  const ShareMode mode_;
  Mutex mutex_;
  std::shared_ptr<Subject> subject_ TARVO_GUARDED_BY(mutex_);
  std::shared_ptr<Connection> connection_ TARVO_GUARDED_BY(mutex_);
  std::size_t subscribers_ TARVO_GUARDED_BY(mutex_) = 0;
  bool completed_ TARVO_GUARDED_BY(mutex_) = false;
};

// The upstream's subscriber: feeds the subject with unlimited demand.
template <typename Output, typename Failure>
class ShareState<Output, Failure>::Connection final : public Subscriber<Output, Failure>, public Cancellable {
 public:
  Connection(std::weak_ptr<ShareState> core, std::shared_ptr<Subject> subject)
      : core_(std::move(core)), subject_(std::move(subject)) {}
  void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
    if (!acceptUpstream(mutex_, subscription, [&]() TARVO_REQUIRES(mutex_) {
          if (ended_.load() || upstream_) return false;
          upstream_ = subscription;
          return true;
        })) {
      return;
    }
    subscription->request(Demand::unlimited());
  }
  Demand receiveValue(const Output& value) override {
    if (!ended_.load(std::memory_order_acquire)) subject_->send(value);
    return Demand::none();
  }
  void receiveCompletion(const Completion<Failure>& completion) override {
    {
      MutexLock lock(mutex_);
      if (ended_.exchange(true)) return;
      upstream_.reset();
    }
    if (auto core = core_.lock()) core->connectionCompleted(this);
    subject_->send(completion);
  }
  void cancel() override {
    std::shared_ptr<Subscription> upstream;
    {
      MutexLock lock(mutex_);
      if (ended_.exchange(true)) return;
      upstream = std::move(upstream_);
    }
    if (upstream) upstream->cancel();
  }

 private:
  std::weak_ptr<ShareState> core_;
  const std::shared_ptr<Subject> subject_;
  Mutex mutex_;
  std::shared_ptr<Subscription> upstream_ TARVO_GUARDED_BY(mutex_);
  std::atomic<bool> ended_{false};  // written under mutex_; read by values without it
};

template <typename Upstream>
class ShareCore final : public ShareState<typename Upstream::Output, typename Upstream::Failure> {
 public:
  using Output = typename Upstream::Output;
  using Failure = typename Upstream::Failure;

  ShareCore(Upstream upstream, ShareMode mode) : ShareState<Output, Failure>(mode), upstream_(std::move(upstream)) {}

  void subscribe(SubscriberPointer<Output, Failure> subscriber) {
    if (auto connection = this->join(std::move(subscriber))) upstream_.subscribe(std::move(connection));
  }

 private:
  const Upstream upstream_;
};

// The publisher handle over a ShareCore: copies share one connection.
template <typename Upstream>
class SharedPublisher {
 public:
  using Output = typename Upstream::Output;
  using Failure = typename Upstream::Failure;

  SharedPublisher(Upstream upstream, ShareMode mode) : core_(std::make_shared<ShareCore<Upstream>>(std::move(upstream), mode)) {}
  void subscribe(SubscriberPointer<Output, Failure> subscriber) const { core_->subscribe(std::move(subscriber)); }

 private:
  std::shared_ptr<ShareCore<Upstream>> core_;
};

struct ShareOperator {
  ShareMode mode;
  template <Publisher P>
  auto operator()(P upstream) const {
    // The upstream's subscription is seen by the connection alone: inline pass-through stages go.
    auto publisher = withoutInlineStages(std::move(upstream));
    return SharedPublisher<decltype(publisher)>(std::move(publisher), mode);
  }
};

}  // namespace platform::details
