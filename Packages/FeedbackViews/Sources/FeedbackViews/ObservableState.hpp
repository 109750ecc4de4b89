// The observable surface that FeedbackSystem and PreviewSystem share: a published state and the
// object's change publisher, made from the state's publisher on first read.
//
//   state() / setState(s)     read / assign the published state (assigning publishes, also an
//                             equal value)
//   statePublisher()          the state's publisher: the current state, then each assigned one
//   objectWillChange()        statePublisher() as made on first read, then kept;
//   setObjectWillChange(p)    replaces it; modifyObjectWillChange(f) reads, hands out, writes back
//
// Thread safety: reads from any thread; assignments from one thread at a time (the published
// value's rule). Cost: the first objectWillChange() read erases once.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "Locks/ThreadSafety.hpp"
#include "Streams/AnyPublisher.hpp"
#include "Streams/Published.hpp"

namespace FeedbackViews::details {

template <typename State>
class ObservableState {
 public:
  ObservableState(const ObservableState&) = delete;
  ObservableState& operator=(const ObservableState&) = delete;

  [[nodiscard]] State state() const { return state_.get(); }
  void setState(State state) { state_.set(std::move(state)); }
  [[nodiscard]] platform::AnyPublisher<State, platform::Never> statePublisher() const { return state_.publisher(); }

  [[nodiscard]] platform::AnyPublisher<State, platform::Never> objectWillChange() {
    platform::MutexLock lock(objectWillChangeMutex_);
    if (!objectWillChange_) objectWillChange_ = state_.publisher();
    return *objectWillChange_;
  }
  void setObjectWillChange(platform::AnyPublisher<State, platform::Never> publisher) {
    platform::MutexLock lock(objectWillChangeMutex_);
    objectWillChange_ = std::move(publisher);
  }
  // Read, hand out, write back (also when `modify` throws).
  template <typename Modify>
  void modifyObjectWillChange(Modify&& modify) {
    auto publisher = objectWillChange();
    struct WriteBack {
      ObservableState& owner;
      platform::AnyPublisher<State, platform::Never>& publisher;
      ~WriteBack() { owner.setObjectWillChange(publisher); }
    } writeBack{*this, publisher};
    std::forward<Modify>(modify)(publisher);
  }

 protected:
  explicit ObservableState(State initial) : state_(std::move(initial)) {}
  ~ObservableState() = default;

  platform::Published<State> state_;

 private:
  platform::Mutex objectWillChangeMutex_;
  std::optional<platform::AnyPublisher<State, platform::Never>> objectWillChange_ TARVO_GUARDED_BY(objectWillChangeMutex_);
};

}  // namespace FeedbackViews::details
