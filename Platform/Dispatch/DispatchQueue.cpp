/*
 * Runs serial queues on Asio: each queue owns an io_context, and apart from the main queue each
 * one also owns a thread that runs that context until the queue is destroyed. A shared State holds
 * the context, a work guard, the thread and the pending timers. The thread's lambda holds a copy
 * of that State pointer, so the State outlives a queue destroyed from its own work. The main queue
 * has no thread of its own; RunLoop runs its context on the main thread. runAll wraps every run of
 * a context, so an exception thrown by queued work ends the process.
 */
#include "Dispatch/DispatchQueue.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "Core/ThrowingWork.hpp"
#include "Locks/ThreadSafety.hpp"

namespace platform {

namespace {

// Static initialisation runs on the thread that later enters main().
const std::thread::id mainThreadIdentifier = std::this_thread::get_id();

// Set by a queue's thread while it runs that queue's context, so isCurrent() can recognise calls
// made from the queue's own work; null on every other thread, the main thread included.
thread_local const DispatchQueue::State* runningQueue = nullptr;

// Converts a quality of service to a nice value for the queue's thread: utility gives 10,
// background gives 19, and every other level gives 0, which leaves the priority alone.
int niceness(QualityOfService qualityOfService) {
  switch (qualityOfService) {
    case QualityOfService::utility: return 10;
    case QualityOfService::background: return 19;
    default: return 0;
  }
}

}  // namespace

// Shared by the DispatchQueue, its thread's lambda and each waiting timer handler, so it stays
// alive while any of them still needs it.
struct DispatchQueue::State {
  std::string label;
  QualityOfService qualityOfService;
  // The concurrency hint 1 tells Asio that only one thread runs this context.
  asio::io_context context{1};
  // While this guard exists, run() keeps waiting even when no work is queued. Resetting it in the
  // destructor lets run() return once the remaining handlers have run.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepAlive{context.get_executor()};
  std::thread thread;

  Mutex timersMutex;
  // Timers not yet fired, kept so the destructor can cancel them. Each handler removes its own
  // timer.
  std::unordered_set<std::shared_ptr<asio::steady_timer>> timers TARVO_GUARDED_BY(timersMutex);

  State(std::string queueLabel, QualityOfService quality)
      : label(std::move(queueLabel)), qualityOfService(quality) {}
};

namespace {

// Runs the queue's work; work that throws ends the process with a message.
template <typename Run>
void runAll(const DispatchQueue::State& state, Run run) {
  try {
    run();
  } catch (...) {
    endProcessForThrowingWork(("dispatch queue " + state.label).c_str());
  }
}

}  // namespace

DispatchQueue::DispatchQueue(std::string label, QualityOfService qualityOfService)
    : state_(std::make_shared<State>(std::move(label), qualityOfService)) {
  // The thread shares the state: a queue destroyed from its own work is gone while that work
  // and what was submitted before still run on it.
  state_->thread = std::thread([state = state_] {
    if (const int nice = niceness(state->qualityOfService); nice != 0) {
      // Linux applies PRIO_PROCESS with a thread id to that thread alone.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
    }
    // Set before run() and cleared after it, on this thread only.
    runningQueue = state.get();
    runAll(*state, [&] { state->context.run(); });
    runningQueue = nullptr;
  });
}

// The main queue gets no thread. Its thread member is therefore not joinable, and the destructor
// returns at once.
DispatchQueue::DispatchQueue(MainTag) : state_(std::make_shared<State>("com.apple.main-thread", QualityOfService::userInteractive)) {}

DispatchQueue::~DispatchQueue() {
  if (!state_->thread.joinable()) return;
  {
    MutexLock lock(state_->timersMutex);
    // A cancelled timer's handler still runs, but with an aborted error, so its work is skipped.
    // This is how delayed work that is not yet due gets dropped.
    for (const auto& timer : state_->timers) timer->cancel();
  }
  // Without the guard, run() returns once no handlers remain. The posted work and the cancelled
  // timers' handlers all run before the thread ends.
  state_->keepAlive.reset();
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    state_->thread.detach();  // destroyed from its own work: the thread ends after this item
  } else {
    // Joining waits for that drain, so every async item submitted before destruction has run by
    // the time the destructor returns.
    state_->thread.join();
  }
}

DispatchQueue& DispatchQueue::main() {
  // Allocated once and never deleted, so its destructor never runs and it can still be used during
  // static destruction.
  static DispatchQueue* const mainQueue = new DispatchQueue(MainTag{});  // lives for the process
  return *mainQueue;
}

void DispatchQueue::async(Work work) { asio::post(state_->context, std::move(work)); }

void DispatchQueue::asyncAfter(Clock::duration delay, Work work) {
  // Both the set and the handler hold the timer's shared_ptr, so the timer lives until its handler
  // has run.
  auto timer = std::make_shared<asio::steady_timer>(state_->context, delay);
  {
    MutexLock lock(state_->timersMutex);
    state_->timers.insert(timer);
  }
  timer->async_wait([state = state_, timer, work = std::move(work)](const std::error_code& error) {
    {
      MutexLock lock(state->timersMutex);
      state->timers.erase(timer);
    }
    // The error is set when the destructor cancelled the timer.
    if (!error) work();
  });
}

void DispatchQueue::sync(const Work& work) {
  // A queue waiting on itself would never reach the posted item, so work sent to its own queue
  // runs here instead.
  if (isCurrent()) {
    work();
    return;
  }
  std::promise<void> done;
  // Capturing by reference is fine because this call blocks until the item has run. The promise
  // carries any exception to the caller instead of letting it reach runAll.
  asio::post(state_->context, [&] {
    try {
      work();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

bool DispatchQueue::isCurrent() const {
  // The main queue's context runs on the main thread without setting runningQueue, so the thread's
  // identity decides instead.
  if (this == &main()) return isMainThread();
  return runningQueue == state_.get();
}

const std::string& DispatchQueue::label() const { return state_->label; }

QualityOfService DispatchQueue::qualityOfService() const { return state_->qualityOfService; }

bool isMainThread() { return std::this_thread::get_id() == mainThreadIdentifier; }

namespace {

asio::io_context& mainContext(DispatchQueue::State& state) {
  // After stopMain() the context stays stopped and runs nothing until it is restarted.
  if (state.context.stopped()) state.context.restart();
  return state.context;
}

}  // namespace

void RunLoop::runMain() {
  auto& state = *DispatchQueue::main().state_;
  runAll(state, [&] { mainContext(state).run(); });
}

void RunLoop::stopMain() { DispatchQueue::main().state_->context.stop(); }

bool RunLoop::runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto& context = mainContext(*DispatchQueue::main().state_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // run_one_for runs at most one handler and waits no later than the deadline, so the condition
    // is checked again after each item. Because the work guard is held, it waits rather than
    // returning at once when the queue is empty.
    runAll(*DispatchQueue::main().state_, [&] { context.run_one_for(deadline - now); });
    // stopMain() called from inside an item stops the context; restarting it lets the loop keep
    // waiting for the condition.
    if (context.stopped()) context.restart();
  }
  return true;
}

std::size_t RunLoop::drainMain() {
  auto& state = *DispatchQueue::main().state_;
  std::size_t ran = 0;
  // poll() runs only the handlers that are ready now and returns how many ran: timers already due
  // count, timers still pending do not.
  runAll(state, [&] { ran = mainContext(state).poll(); });
  return ran;
}

}  // namespace platform
