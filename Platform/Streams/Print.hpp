// print(prefix, stream): writes one line per event into a text output stream and passes the
// stream on unchanged.
//
// Lines, each written as the text and then a separate "\n", prefixed with "prefix: " when the
// prefix is not empty:
//   "receive subscription: (Name)"  "request unlimited"  "request max: (n)"
//   "request max: (n) (synchronous)"   (demand returned by the downstream for a value)
//   "receive value: (v)"  "receive finished"  "receive error: (e)"  "receive cancel"
// A text output stream is any type with write(text); it is copied into each subscription
// (give it reference semantics to collect the text), and its writes for one subscription never
// overlap and keep the order of the events (request and cancel may come from other threads):
// a line that finds another being written is left to the writing thread. No lock is held
// while the stream writes. print(prefix) writes to standard output.
//
// Marble: --1--|   --1--|   plus the lines above
// Cost: one allocation per subscription; per event one string built and two writes.
#pragma once

#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "Streams/Publisher.hpp"
#include "Streams/details/Describe.hpp"
#include "Streams/details/Drain.hpp"
#include "Streams/details/Forwarder.hpp"

namespace platform {

// Any type with write(text) taking a std::string (by value, const reference or string_view).
template <typename S>
concept TextOutputStream = requires(S& stream, const std::string& text) { stream.write(text); };

// A text output stream over a std::ostream that outlives it.
class OStreamTextOutput {
 public:
  explicit OStreamTextOutput(std::ostream& stream) : stream_(&stream) {}
  void write(std::string_view text) { *stream_ << text; }

 private:
  std::ostream* stream_;
};

namespace details {

template <typename Output, typename Failure, typename Stream>
class PrintStage final : public Forwarder<PrintStage<Output, Failure, Stream>, Output, Output, Failure> {
 public:
  PrintStage(SubscriberPointer<Output, Failure> downstream, std::string prefix, Stream stream)
      : Forwarder<PrintStage, Output, Output, Failure>(std::move(downstream)), prefix_(std::move(prefix)), stream_(std::move(stream)) {}

  void willReceiveSubscription(Subscription& subscription) {
    line("receive subscription: (" + subscription.description() + ")");
  }
  Demand forwardValue(Subscriber<Output, Failure>& downstream, const Output& value) {
    line("receive value: (" + describe(value) + ")");
    const Demand more = downstream.receiveValue(value);
    if (!more.isNone()) line(demandText(more) + " (synchronous)");
    return more;
  }
  void forwardCompletion(Subscriber<Output, Failure>& downstream, const Completion<Failure>& completion) {
    if (completion.isFinished()) {
      line("receive finished");
    } else {
      if constexpr (!std::is_same_v<Failure, Never>) line("receive error: (" + describe(completion.error()) + ")");
    }
    downstream.receiveCompletion(completion);
  }
  void willRequest(Demand demand) { line(demandText(demand)); }
  void willCancel() { line("receive cancel"); }
  [[nodiscard]] std::string description() const override { return "Print"; }

 private:
  static std::string demandText(Demand demand) {
    return demand.isUnlimited() ? std::string("request unlimited") : "request max: (" + std::to_string(demand.count()) + ")";
  }
  void line(const std::string& text) {
    // Request and cancel may come from other threads.
    writes_.submit(prefix_ + text, [this](std::string& each) {
      stream_.write(each);
      stream_.write(std::string("\n"));
    });
  }
  const std::string prefix_;
  Drain<std::string> writes_;
  Stream stream_;  // written by the drain's runner only
};

template <typename Upstream, typename Stream>
class PrintPublisher {
 public:
  using Output = typename Upstream::Output;
  using Failure = typename Upstream::Failure;

  PrintPublisher(Upstream upstream, std::string prefix, Stream stream)
      : upstream_(std::move(upstream)), prefix_(std::move(prefix)), stream_(std::move(stream)) {}

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    using Stage = PrintStage<Output, Failure, Stream>;
    upstream_.subscribe(std::make_shared<Stage>(std::move(subscriber), prefix_.empty() ? prefix_ : prefix_ + ": ", stream_));
  }

 private:
  Upstream upstream_;
  std::string prefix_;
  Stream stream_;
};

template <typename Stream>
struct PrintOperator {
  std::string prefix;
  Stream stream;
  template <Publisher P>
  auto operator()(P upstream) const {
    return PrintPublisher<P, Stream>(std::move(upstream), prefix, stream);
  }
};

}  // namespace details

template <TextOutputStream Stream>
[[nodiscard]] details::PrintOperator<Stream> print(std::string prefix, Stream stream) {
  return {std::move(prefix), std::move(stream)};
}

[[nodiscard]] inline details::PrintOperator<OStreamTextOutput> print(std::string prefix = {}) {
  return {std::move(prefix), OStreamTextOutput(std::cout)};
}

}  // namespace platform
