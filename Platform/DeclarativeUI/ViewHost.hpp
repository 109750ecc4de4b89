// ViewHost<V, S>: holds one view, renders it (see render in View.hpp), and renders it again each
// time one of the view's observed objects says it will change. It is how code and tests see "the
// view was rendered again"; it is not a toolkit.
//
// "Will change" comes before the change, so the new rendering is scheduled on `scheduler` (by
// default the main queue, which always posts) and reads the changed state, as the platform's
// next display update does. One rendering per signal; a host that is gone renders nothing more.
//
//   state \ event     created          a change signal             destroyed
//                     renders at once  schedules one rendering     cancels its subscriptions
//
// Thread safety: rendered() and renderCount() on the scheduler's thread (the one that renders).
// Cost: per signal one scheduled action and one rendering.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "DeclarativeUI/View.hpp"
#include "Streams/AnyCancellable.hpp"
#include "Streams/DispatchQueueScheduler.hpp"
#include "Streams/Scheduler.hpp"
#include "Streams/Sink.hpp"

namespace platform {

template <View V, Scheduler S = DispatchQueueScheduler>
class ViewHost {
 public:
  explicit ViewHost(V view, S scheduler = DispatchQueueScheduler::main())
      : state_(std::make_shared<State>(std::move(view))) {
    state_->renderNow();
    if constexpr (ObservingView<V>) {
      std::vector<ObjectChanges> observed = state_->view.observedObjects();
      for (const auto& changes : observed) {
        subscriptions_.push_back(changes | sink([weakState = std::weak_ptr<State>(state_), scheduler](const WillChange&) {
                                   scheduler.schedule([weakState] {
                                     if (auto state = weakState.lock()) state->renderNow();
                                   });
                                 }));
      }
    }
  }
  ViewHost(const ViewHost&) = delete;
  ViewHost& operator=(const ViewHost&) = delete;

  [[nodiscard]] const Rendered<V>& rendered() const { return *state_->latest; }
  [[nodiscard]] std::size_t renderCount() const { return state_->count; }

 private:
  struct State {
    explicit State(V hosted) : view(std::move(hosted)) {}
    void renderNow() {
      latest = render(view);
      ++count;
    }
    V view;
    std::optional<Rendered<V>> latest;
    std::size_t count = 0;
  };
  std::shared_ptr<State> state_;
  std::vector<AnyCancellable> subscriptions_;
};

}  // namespace platform
