// Serial dispatch queues, the main queue and the main thread's run loop, on Asio.
//
//   DispatchQueue         a serial queue: work submitted to it runs one item at a time, in
//                         submission order, on the queue's own thread (or, for the main queue,
//                         on the main thread while its run loop runs).
//   DispatchQueue::main() the main queue, drained by RunLoop on the main thread.
//   RunLoop               runs the main queue on the main thread.
//   isMainThread()        whether the caller is the process's main thread.
//
// What runs inline: nothing. async() and asyncAfter() never run the work inside the call;
// sync() runs it inside the call only when the caller is already running on that queue
// (where waiting would deadlock). Ordering: A before B when A was submitted with async()
// before B, from any threads, as long as the two submissions are ordered; delayed work runs
// once its delay has passed, in due-time order.
//
// Destruction of a serial queue: work already submitted with async() still runs, delayed
// work whose delay has not passed is dropped, then the queue's thread ends. Destroyed from its
// own work, the queue waits for nothing: the work running and the work submitted before still
// run, then the thread ends. The main queue lives for the process.
//
// Work that throws: work submitted with async() or asyncAfter() must not throw; an exception
// from it ends the process with a message naming the queue, since the work queued behind it
// could not run as promised. An exception from sync()'s work goes to sync()'s caller.
//
// Thread safety: distinct objects: safe; shared object: every member is safe to call from
// any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class QualityOfService { userInteractive, userInitiated, defaultService, utility, background };

class DispatchQueue {
 public:
  using Work = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // A new serial queue with its own thread. utility and background run at a lower thread
  // priority than the rest of the process.
  explicit DispatchQueue(std::string label, QualityOfService qualityOfService = QualityOfService::defaultService);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  [[nodiscard]] static DispatchQueue& main();

  void async(Work work);
  void asyncAfter(Clock::duration delay, Work work);
  // Runs the work on the queue and waits for it; runs it inline when called on the queue.
  void sync(const Work& work);

  // Whether the calling thread is running this queue's work right now (for the main queue:
  // whether it is the main thread).
  [[nodiscard]] bool isCurrent() const;
  [[nodiscard]] const std::string& label() const;
  [[nodiscard]] QualityOfService qualityOfService() const;

  struct State;

 private:
  friend class RunLoop;
  struct MainTag {};
  explicit DispatchQueue(MainTag);
  std::shared_ptr<State> state_;
};

[[nodiscard]] bool isMainThread();

class RunLoop {
 public:
  // Runs the main queue's work on the calling (main) thread until stopMain() is called.
  // Must be called on the main thread.
  static void runMain();
  // Asks runMain() to return once the work item that is running has finished.
  static void stopMain();
  // For tests and tools: runs the main queue until `condition` holds or `timeout` passes;
  // returns whether the condition held. Must be called on the main thread.
  static bool runMainUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs every main-queue item that is ready now, without waiting; returns how many ran.
  static std::size_t drainMain();
};

}  // namespace platform
