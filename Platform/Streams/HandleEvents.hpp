// handleEvents(): hooks that watch a stream without changing it. Each hook runs just before
// the downstream (or, for request and cancel, the upstream) sees the event; the completion
// hook runs once, the cancel hook once.
//
//   publisher | handleEvents().receiveOutput(f).receiveCompletion(g)
//   hooks: receiveSubscription(Subscription&), receiveOutput(const Output&),
//          receiveCompletion(const Completion<Failure>&), receiveCancel(), receiveRequest(Demand)
//
// Marble: --1--|   receiveOutput(f)   --1--|   with f(1) called just before 1 goes on
// Cost: one allocation per subscription; per value the hook call.
#pragma once

#include <memory>
#include <type_traits>

#include "Streams/Publisher.hpp"
#include "Streams/details/Forwarder.hpp"

namespace platform {

namespace details {

// The default for every hook slot: it accepts any arguments and does nothing, so an unset hook
// costs only an empty call.
struct NoHook {
  template <typename... Arguments>
  void operator()(Arguments&&...) const {}
};

// Holds the five hooks by value. Each builder call copies the other four, so every hook type must
// be copyable.
template <typename OnSubscription, typename OnOutput, typename OnCompletion, typename OnCancel, typename OnRequest>
struct EventHooks {
  OnSubscription onSubscription;
  OnOutput onOutput;
  OnCompletion onCompletion;
  OnCancel onCancel;
  OnRequest onRequest;
};

// The stage passes itself as Forwarder's first template argument, so the base can reach these
// member functions by name. Only the hook calls and the calls on to the downstream are written
// here.
template <typename Output, typename Failure, typename Hooks>
class HandleEventsStage final : public Forwarder<HandleEventsStage<Output, Failure, Hooks>, Output, Output, Failure> {
 public:
  HandleEventsStage(SubscriberPointer<Output, Failure> downstream, Hooks hooks)
      : Forwarder<HandleEventsStage, Output, Output, Failure>(std::move(downstream)), hooks_(std::move(hooks)) {}
  void willReceiveSubscription(Subscription& subscription) { hooks_.onSubscription(subscription); }
  // The hook sees the value first. The downstream's returned demand goes back unchanged: if the
  // downstream returns max(2), this call returns max(2).
  Demand forwardValue(Subscriber<Output, Failure>& downstream, const Output& value) {
    hooks_.onOutput(value);
    return downstream.receiveValue(value);
  }
  // The hook is called before the downstream's receiveCompletion, with the same completion object.
  void forwardCompletion(Subscriber<Output, Failure>& downstream, const Completion<Failure>& completion) {
    hooks_.onCompletion(completion);
    downstream.receiveCompletion(completion);
  }
  void willRequest(Demand demand) { hooks_.onRequest(demand); }
  void willCancel() { hooks_.onCancel(); }
  [[nodiscard]] std::string description() const override { return "HandleEvents"; }

 private:
  // Each subscription gets its own copy of the hooks, so state that a hook captured by value is
  // kept per subscription.
  Hooks hooks_;
};

template <typename Upstream, typename Hooks>
class HandleEventsPublisher {
 public:
  using Output = typename Upstream::Output;
  using Failure = typename Upstream::Failure;

  HandleEventsPublisher(Upstream upstream, Hooks hooks) : upstream_(std::move(upstream)), hooks_(std::move(hooks)) {}

  // Each call builds a new stage with a copy of hooks_ and subscribes that stage upstream. The
  // publisher itself is not changed, so one publisher can serve many subscribers.
  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    upstream_.subscribe(std::make_shared<HandleEventsStage<Output, Failure, Hooks>>(std::move(subscriber), hooks_));
  }

 private:
  Upstream upstream_;
  Hooks hooks_;
};

// Each builder returns a new operator type in which one slot's type is replaced by the hook's
// type. Calling the same builder twice replaces the earlier hook of that slot:
// handleEvents().receiveOutput(f) gives HandleEventsOperator<NoHook, F, NoHook, NoHook, NoHook>.
template <typename OnSubscription = NoHook, typename OnOutput = NoHook, typename OnCompletion = NoHook,
          typename OnCancel = NoHook, typename OnRequest = NoHook>
struct HandleEventsOperator {
  EventHooks<OnSubscription, OnOutput, OnCompletion, OnCancel, OnRequest> hooks;

  template <typename F>
  [[nodiscard]] auto receiveSubscription(F hook) const {
    return HandleEventsOperator<F, OnOutput, OnCompletion, OnCancel, OnRequest>{
        {std::move(hook), hooks.onOutput, hooks.onCompletion, hooks.onCancel, hooks.onRequest}};
  }
  template <typename F>
  [[nodiscard]] auto receiveOutput(F hook) const {
    return HandleEventsOperator<OnSubscription, F, OnCompletion, OnCancel, OnRequest>{
        {hooks.onSubscription, std::move(hook), hooks.onCompletion, hooks.onCancel, hooks.onRequest}};
  }
  template <typename F>
  [[nodiscard]] auto receiveCompletion(F hook) const {
    return HandleEventsOperator<OnSubscription, OnOutput, F, OnCancel, OnRequest>{
        {hooks.onSubscription, hooks.onOutput, std::move(hook), hooks.onCancel, hooks.onRequest}};
  }
  template <typename F>
  [[nodiscard]] auto receiveCancel(F hook) const {
    return HandleEventsOperator<OnSubscription, OnOutput, OnCompletion, F, OnRequest>{
        {hooks.onSubscription, hooks.onOutput, hooks.onCompletion, std::move(hook), hooks.onRequest}};
  }
  template <typename F>
  [[nodiscard]] auto receiveRequest(F hook) const {
    return HandleEventsOperator<OnSubscription, OnOutput, OnCompletion, OnCancel, F>{
        {hooks.onSubscription, hooks.onOutput, hooks.onCompletion, hooks.onCancel, std::move(hook)}};
  }

  // Copies the collected hooks into the publisher, so one operator can be applied to several
  // upstreams.
  template <Publisher P>
  auto operator()(P upstream) const {
    return HandleEventsPublisher<P, decltype(hooks)>(std::move(upstream), hooks);
  }
};

}  // namespace details

// Starts with no hooks; add them with the named member functions.
[[nodiscard]] inline details::HandleEventsOperator<> handleEvents() { return {}; }

}  // namespace platform
