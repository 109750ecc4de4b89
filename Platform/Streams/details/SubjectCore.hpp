// Shared piece of the subjects, Published and share(): a list of subscribers, what a new
// subscriber is given, and delivery to all of them through one Drain.
//
// Every operation (send, completion, joining, a request from another thread, cancel) is an
// event of the subject's drain: the thread that finds no delivery running runs it (and what
// other threads left meanwhile); a thread that finds a delivery running leaves its event and
// returns. So every subscriber sees the values in one order, one call at a time, no lock is
// held while a subscriber runs (it may send, subscribe or cancel from inside), and no sender
// waits for a subscriber. A subscriber that subscribes while a delivery runs on another
// thread receives its subscription at once and joins after the running delivery.
//
// Per subscriber: a value that finds no demand left is dropped (Overflow::drop) or kept as
// the one waiting value, replaced by later ones and delivered once demand arrives
// (Overflow::keepLatest). Demand asked for from inside a delivery on the delivering thread
// counts at once. cancel() stops deliveries at once (a value already being delivered on
// another thread still arrives); the subscriber leaves the list, and is released, on the
// delivering thread. A completion goes to every subscriber (dropping waiting values), empties
// the list for good, and goes to later subscribers at once.
//
// What other threads may read besides subscribing (Readable), kept only where asked for:
// latest():  the last value sent, as soon as send() was entered (Readable::latest and
//            Readable::settled).
// settled(): the last value whose delivery to every subscriber has ended (Readable::settled;
//            Published reads this: subscribers see a new value while the property still reads
//            the old one).
//
// Cost: a send with nothing queued is the drain's two read-modify-writes and, per subscriber, a
// call and a demand count; no allocation and no copy of the value. Keeping latest() adds one
// short lock per send, keeping settled() another; with latest() only, a send that finds nobody
// subscribed and nothing queued is that lock alone. A send that finds a delivery running
// copies the value into the queue.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Locks/ThreadSafety.hpp"
#include "Streams/Subscription.hpp"
#include "Streams/details/Drain.hpp"
#include "Streams/details/ShallowWalk.hpp"

namespace platform::details {

// What a subscriber without demand gets of a value.
enum class Overflow { drop, keepLatest };

// What other threads may read of the values sent: nothing, latest(), or latest() and settled().
enum class Readable { nothing, latest, settled };

template <typename Output, typename Failure>
class SubjectCore : public std::enable_shared_from_this<SubjectCore<Output, Failure>> {
 public:
  enum class Replay {
    nothing,             // a new subscriber gets later values only
    latestUntilComplete, // ... the latest value first (current-value subject)
    latestAndCompletion, // ... the latest value first, also after the completion (replaying share)
  };
  // `name` must outlive the core (a literal): it is what print shows for the subscriptions.
  SubjectCore(Overflow overflow, Replay replay, Readable readable, std::optional<Output> latest, const char* name)
      : overflow_(overflow),
        replay_(replay),
        readable_(readable),
        name_(name),
        latest_(latest),
        settled_(latest),
        replayed_(std::move(latest)) {}

  ~SubjectCore() {
    // Nobody can send any more: let go of the subscribers (a subscriber holding its
    // subscription would otherwise keep itself alive through it).
    for (const auto& member : members_) releaseShallowly(member->downstream);
  }

  // What a subscriber's membership may be tied to (share's count of subscribers): kept alive
  // while the subscriber is subscribed, and told once, on the thread that ends the
  // subscription, when it leaves by cancel or by the completion (before the completion goes out).
  class Membership {
   public:
    Membership() = default;
    Membership(const Membership&) = delete;
    Membership& operator=(const Membership&) = delete;
    virtual ~Membership() = default;
    virtual void left() = 0;
  };

  // The subscriber receives its subscription inside this call, on this thread (no value can
  // reach it before it joins the list); it joins, and is given the latest value, through the
  // drain.
  void subscribe(SubscriberPointer<Output, Failure> subscriber, std::shared_ptr<Membership> membership = nullptr) {
    auto member = std::make_shared<Member>(subscriber, this->weak_from_this(), name_, std::move(membership));
    subscribers_.fetch_add(1, std::memory_order_relaxed);
    subscriber->receiveSubscription(member);
    submit(MemberEvent{MemberEvent::Kind::join, std::move(member)});
  }

  [[gnu::always_inline]] void send(const Output& value) {
    if (readable_ == Readable::nothing) [[likely]] {
      sendPlain(value);
    } else if (!recordUnsubscribed(value)) {
      sendReadable(value);
    }
  }

  void send(const Completion<Failure>& completion) {
    {
      MutexLock lock(latestLock_);
      if (finishing_) return;
      finishing_ = true;
      drain_.post(Finish{completion});
    }
    drain_.runQueued(runner());
  }

  [[nodiscard]] std::optional<Output> latest() const {
    MutexLock lock(latestLock_);
    return latest_;
  }
  [[nodiscard]] std::optional<Output> settled() const {
    MutexLock lock(latestLock_);
    return settled_;
  }
  // Subscribers that have neither cancelled nor been completed.
  [[nodiscard]] std::size_t subscriberCount() const { return subscribers_.load(std::memory_order_relaxed); }

 private:
  class Member final : public Subscription, public std::enable_shared_from_this<Member> {
   public:
    Member(SubscriberPointer<Output, Failure> subscriber, std::weak_ptr<SubjectCore> core, const char* name,
           std::shared_ptr<Membership> tie)
        : membership(std::move(tie)), downstream(std::move(subscriber)), core_(std::move(core)), name_(name) {}

    void request(Demand more) override {
      if (ended.load(std::memory_order_acquire) || more.isNone()) return;
      if (auto core = core_.lock()) core->request(*this, more);
    }
    void cancel() override {
      if (ended.exchange(true, std::memory_order_acq_rel)) return;
      if (auto tie = std::move(membership)) tie->left();
      if (auto core = core_.lock()) core->leave(*this);
    }
    [[nodiscard]] std::string description() const override { return name_; }

    std::atomic<bool> ended{false};  // cancelled or completed
    // Of the thread that sets `ended`:
    std::shared_ptr<Membership> membership;
    // The delivering thread's:
    SubscriberPointer<Output, Failure> downstream;
    Demand demand = Demand::none();
    std::optional<Output> waiting;
    bool joined = false;  // in the list

   private:
    std::weak_ptr<SubjectCore> core_;
    const char* name_;
  };

  struct Value {
    Output value;
  };
  struct Finish {
    Completion<Failure> completion;
  };
  // What one subscriber asks of the delivery, as one alternative: each alternative of a variant
  // is compiled again for every value type a subject carries.
  struct MemberEvent {
    enum class Kind { join, request, flush, leave };
    Kind kind;
    std::shared_ptr<Member> member;
    Demand demand = Demand::none();
  };
  using Event = std::variant<Value, Finish, MemberEvent>;

  auto runner() {
    return [this](Event& event) { run(event); };
  }
  [[gnu::noinline]] void submit(Event event) { drain_.submit(std::move(event), runner()); }

  [[gnu::noinline]] void sendPlain(const Output& value) {
    if (!drain_.tryRun([&] { deliver(value); }, runner())) submit(Value{value});
  }

  // With latest() only (no settled()), a send that finds nobody subscribed and no value waiting
  // for delivery records the value and returns without taking the drain: the value has nobody
  // to go to, and replayed_, the one thing a delivery would change, is kept under latestLock_
  // (a subscriber counts itself in subscribers_ before its join, which reads replayed_ under
  // the lock: either this send sees the subscriber or its join sees this value). Returns
  // whether the send is done (also: ignored after a completion).
  [[gnu::always_inline]] bool recordUnsubscribed(const Output& value) {
    if (readable_ != Readable::latest || subscribers_.load(std::memory_order_relaxed) != 0) return false;
    MutexLock lock(latestLock_);
    if (finishing_) return true;
    if (subscribers_.load(std::memory_order_relaxed) != 0 || drain_.hasQueued()) return false;
    latest_ = value;
    if (replay_ != Replay::nothing) replayed_ = value;
    return true;
  }

  // latest_ changes in the order of delivery: under latestLock_, a send either finds nothing
  // queued and delivers at once as the runner, or queues its value behind the others.
  // Flattened so that the locks and the delivery loop are inlined; the queueing and the copies
  // of a large value stay calls, so that flattening does not copy them into every instantiation.
  [[gnu::noinline, gnu::flatten]] void sendReadable(const Output& value) {
    const bool ran = drain_.tryRun(
        [&] {
          {
            MutexLock lock(latestLock_);
            if (finishing_) return;
            keep(latest_, value);
            if (drain_.hasQueued()) {  // left by a sender that found this delivery running
              postValue(value);
              return;  // the drain runs it on letting go
            }
            if (replay_ != Replay::nothing) keep(replayed_, value);
          }
          deliverToMembers(value);
        },
        runner());
    if (!ran) queueReadable(value);
  }

  [[gnu::noinline]] void queueReadable(const Output& value) {
    {
      MutexLock lock(latestLock_);
      if (finishing_) return;
      latest_ = value;
      drain_.post(Value{value});
    }
    drain_.runQueued(runner());
  }

  [[gnu::noinline]] void postValue(const Output& value) { drain_.post(Value{value}); }

  // slot = value, with the copy of a value beyond a few plain words out of line (see above).
  [[gnu::always_inline]] static void keep(std::optional<Output>& slot, const Output& value) {
    if constexpr (std::is_trivially_copyable_v<Output> && sizeof(Output) <= 4 * sizeof(void*)) {
      slot = value;
    } else {
      keepCopy(slot, value);
    }
  }
  [[gnu::noinline]] static void keepCopy(std::optional<Output>& slot, const Output& value) { slot = value; }

  void request(Member& member, Demand demand) {
    if (drain_.runningHere()) {
      // From inside a delivery: counts at once; a waiting value goes out after the call.
      member.demand += demand;
      if (member.waiting && member.joined) drain_.post(MemberEvent{MemberEvent::Kind::flush, member.shared_from_this()});
      return;
    }
    submit(MemberEvent{MemberEvent::Kind::request, member.shared_from_this(), demand});
  }

  void leave(Member& member) {
    subscribers_.fetch_sub(1, std::memory_order_relaxed);
    submit(MemberEvent{MemberEvent::Kind::leave, member.shared_from_this()});
  }

  // Everything below runs on the delivering thread only.
  void run(Event& event) {
    std::visit(
        [this](auto& each) {
          using Kind = std::decay_t<decltype(each)>;
          if constexpr (std::is_same_v<Kind, Value>) {
            deliver(each.value);
          } else if constexpr (std::is_same_v<Kind, Finish>) {
            finish(each.completion);
          } else {
            switch (each.kind) {
              case MemberEvent::Kind::join:
                join(std::move(each.member));
                break;
              case MemberEvent::Kind::request:
                each.member->demand += each.demand;
                flush(*each.member);
                break;
              case MemberEvent::Kind::flush:
                flush(*each.member);
                break;
              case MemberEvent::Kind::leave:
                remove(*each.member);
                break;
            }
          }
        },
        event);
  }

  [[gnu::always_inline]] void deliver(const Output& value) {
    if (completion_) return;
    if (replay_ != Replay::nothing) withReplayed([&] { replayed_ = value; });
    deliverToMembers(value);
  }

  // Runs `access` to replayed_: under latestLock_ where a send may record a value without the
  // drain (readable_ is not nothing), else as the delivering thread alone.
  template <typename Access>
  [[gnu::always_inline]] void withReplayed(Access access) {
    if (readable_ == Readable::nothing) {
      access();
    } else {
      MutexLock lock(latestLock_);
      access();
    }
  }

  // deliver() without what a new subscriber is given.
  [[gnu::always_inline]] void deliverToMembers(const Output& value) {
    // Joins and leaves are events of their own: the list does not change during this loop.
    for (const auto& member : members_) {
      if (member->ended.load(std::memory_order_acquire)) continue;
      Demand& demand = member->demand;
      if (!demand.isUnlimited()) {
        if (demand.isNone()) {
          if (overflow_ == Overflow::keepLatest) keep(member->waiting, value);
          continue;
        }
        demand.consumeOne();
      }
      const Demand more = member->downstream->receiveValue(value);
      if (!more.isNone()) demand += more;
    }
    if (readable_ == Readable::settled) {
      MutexLock lock(latestLock_);
      keep(settled_, value);
    }
  }

  void flush(Member& member) {
    if (!member.joined || !member.waiting || member.demand.isNone() || member.ended.load(std::memory_order_acquire)) return;
    const Output value = std::move(*member.waiting);
    member.waiting.reset();
    member.demand.consumeOne();
    member.demand += member.downstream->receiveValue(value);
  }

  void join(std::shared_ptr<Member> member) {
    const bool replays = replay_ == Replay::latestAndCompletion || (replay_ == Replay::latestUntilComplete && !completion_);
    if (member->ended.load(std::memory_order_acquire)) {  // cancelled at once
      releaseShallowly(member->downstream);
      return;
    }
    if (replays) {
      withReplayed([&] {
        if (replayed_) member->waiting = replayed_;
      });
    }
    member->joined = true;
    flush(*member);
    if (completion_) {
      complete(*member, *completion_);
    } else {
      members_.push_back(std::move(member));
    }
  }

  void finish(const Completion<Failure>& completion) {
    if (completion_) return;
    completion_ = completion;
    auto members = std::move(members_);
    members_.clear();
    for (const auto& member : members) complete(*member, completion);
  }

  void complete(Member& member, const Completion<Failure>& completion) {
    member.waiting.reset();
    auto downstream = std::move(member.downstream);
    if (member.ended.exchange(true, std::memory_order_acq_rel)) {  // cancelled meanwhile
      releaseShallowly(downstream);
      return;
    }
    subscribers_.fetch_sub(1, std::memory_order_relaxed);
    if (auto tie = std::move(member.membership)) tie->left();
    downstream->receiveCompletion(completion);
    releaseShallowly(downstream);
  }

  void remove(Member& member) {
    const auto found = std::find_if(members_.begin(), members_.end(), [&](const auto& each) { return each.get() == &member; });
    if (found != members_.end()) members_.erase(found);
    member.waiting.reset();
    releaseShallowly(member.downstream);
  }

  const Overflow overflow_;
  const Replay replay_;
  const Readable readable_;
  const char* const name_;
  std::atomic<std::size_t> subscribers_{0};
  mutable Mutex latestLock_;
  std::optional<Output> latest_ TARVO_GUARDED_BY(latestLock_);
  std::optional<Output> settled_ TARVO_GUARDED_BY(latestLock_);
  bool finishing_ TARVO_GUARDED_BY(latestLock_) = false;  // a completion was sent
  Drain<Event> drain_;
  // The delivering thread's:
  std::vector<std::shared_ptr<Member>> members_;
  // What a new subscriber is given; guarded by latestLock_ where readable_ is not nothing, else
  // the drain's alone: a lock that depends on a value is beyond the analysis, so not annotated.
  std::optional<Output> replayed_;
  std::optional<Completion<Failure>> completion_;
};

// A publisher handle over a core (for Published's projected publisher).
template <typename OutputType, typename FailureType>
class SubjectPublisher {
 public:
  using Output = OutputType;
  using Failure = FailureType;
  explicit SubjectPublisher(std::shared_ptr<SubjectCore<Output, Failure>> core) : core_(std::move(core)) {}
  void subscribe(SubscriberPointer<Output, Failure> subscriber) const { core_->subscribe(std::move(subscriber)); }

 private:
  std::shared_ptr<SubjectCore<Output, Failure>> core_;
};

}  // namespace platform::details
