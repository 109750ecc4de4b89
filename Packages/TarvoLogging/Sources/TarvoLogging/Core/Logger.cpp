#include "TarvoLogging/Core/Logger.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Core/ThrowingWork.hpp"
#include "Locks/ThreadSafety.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVO_LOGGING_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARVO_LOGGING_LEAK_CHECKER 1
#endif
#if defined(TARVO_LOGGING_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

namespace TarvoLogging {

namespace {

using details::ClaimedSlot;
using details::RecordSlot;

constexpr auto drainAtExitTimeout = std::chrono::seconds(3);

// Records live in blocks of slots. A drained block waits among the spares for reuse; when the
// queue runs dry, spares beyond one go back to the system, so memory returns after a burst.
// Blocks are large and aligned for huge pages: mapping and unmapping cost system calls and,
// when unmapping, a TLB shootdown on every processor the process runs on.
constexpr std::size_t blockBytes = std::size_t{2} << 20;
constexpr std::size_t slotsPerBlock = blockBytes / sizeof(RecordSlot);  // 16,384
constexpr std::size_t sparesKeptWhenIdle = 1;

// Block n is found in directory entry n % directorySize. A block is aligned, so an entry's low
// bits tag which of the blocks sharing the entry it holds. While a record waits, no block
// `directorySize` blocks further can take its entry: the queue holds at most directorySize
// blocks (128 GiB of records) and stops the process beyond.
constexpr std::size_t directorySize = std::size_t{1} << 16;
constexpr std::uintptr_t tagMask = 0xFFF;

// While records keep coming, the drain does not go idle after a pass: it lingers (stays
// scheduled for up to lingerTime, on a timer of the queue, so other work on the queue runs
// meanwhile; a producer that starts a new block or a waiter cuts it short) and drains again; a
// linger after which nothing came ends it. So a steady stream wakes the drain
// thread about once per lingerTime or per block, whatever its rate, and its callers never pay
// for a wake-up; a lone record is handled at once. A record of a steady stream may thus wait
// up to lingerTime: a wake-up can cost the woken thread over 100 µs of CPU time (in virtual
// machines), which this spreads over every record of the linger.
constexpr auto lingerTime = std::chrono::milliseconds(200);
constexpr std::size_t recordsPerPass = 4096;
constexpr int passesPerItem = 64;  // then the item makes way for other work on the queue

struct Block {
  RecordSlot slots[slotsPerBlock];
};

[[noreturn]] void outOfMemory() {
  std::fputs("logging queue: out of memory for queued records\n", stderr);
  std::abort();
}

Block* mapBlock() {
  // Twice the size, then the unaligned ends go (never touched, so unmapping them is cheap).
  void* memory = ::mmap(nullptr, 2 * blockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) outOfMemory();
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t aligned = (start + blockBytes - 1) & ~(blockBytes - 1);
  if (aligned > start) ::munmap(memory, aligned - start);
  if (const std::uintptr_t end = start + 2 * blockBytes; end > aligned + blockBytes) {
    ::munmap(reinterpret_cast<void*>(aligned + blockBytes), end - aligned - blockBytes);
  }
  auto* block = reinterpret_cast<Block*>(aligned);
  ::madvise(block, blockBytes, MADV_HUGEPAGE);  // best effort, as is populating in one call
  ::madvise(block, blockBytes, MADV_POPULATE_WRITE);
#if defined(TARVO_LOGGING_LEAK_CHECKER)
  __lsan_register_root_region(block, blockBytes);  // queued records own heap memory
#endif
  return block;
}

void unmapBlock(Block* block) {
#if defined(TARVO_LOGGING_LEAK_CHECKER)
  __lsan_unregister_root_region(block, blockBytes);
#endif
  ::munmap(block, blockBytes);
}

// A record whose callable throws is dropped, and said so: the queue has nobody to hand the
// exception to, and the records behind it still run.
void reportThrowingRecord() noexcept {
  std::fprintf(stderr, "logging queue: a record threw (%s); it is dropped, the records behind it still run\n",
               platform::currentExceptionDescription());
}

// A multi-producer, single-consumer queue of records, drained on the logging queue.
//
// Producers take a position with one fetch_add, place the record in that position's slot and
// publish it with the slot's sequence. A producer that needs a block no one has installed yet
// installs one itself (a spare or a new one) instead of waiting for anyone. The consumer
// (always on the logging queue's thread) runs records in position order.
//
// Waking: the drain is either idle or scheduled. A producer that publishes while it is idle
// schedules it (one dispatch submission); otherwise it only publishes. Before going idle the
// drain looks at the next slot once more; the handshake makes sure that either the drain sees
// the record or the producer sees the idle state.
class RecordQueue {
 public:
  platform::DispatchQueue queue{"com.vantoro.tarvo.logging", platform::QualityOfService::utility};

  RecordQueue() {
    void* memory = ::mmap(nullptr, directorySize * sizeof(std::atomic<std::uintptr_t>), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);  // zero pages until used
    if (memory == MAP_FAILED) outOfMemory();
    directory_ = static_cast<std::atomic<std::uintptr_t>*>(memory);
    spares_.reserve(directorySize);  // never reallocated, so releasing a block never allocates
  }
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;
  ~RecordQueue() = delete;  // lives for the process: records may come until exit

  ClaimedSlot claim() noexcept {
    const std::uint64_t position = claimed_.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t number = position / slotsPerBlock;
    Block* block = installedBlock(number, std::memory_order_acquire);
    if (block == nullptr) block = installBlock(number);
    return {&block->slots[position % slotsPerBlock], position};
  }

  // Publishing and the drain's going idle form a handshake (Dekker's): the producer writes the
  // record's sequence, then reads the drain's state; the drain writes its state, then reads the
  // next record's block and sequence. A sequentially consistent fence stands between each
  // side's write and read; of the two fences, whichever comes second in their single total
  // order sees what the other side wrote before its fence (the block's installation included,
  // which happens before the producer's fence). So the drain sees the record, or the producer
  // sees the drain idle and schedules it: no record waits without a drain on its way.
  void publish(ClaimedSlot claimed) noexcept {
    claimed.slot->sequence.store(claimed.position + 1, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (drainState_.load(std::memory_order_relaxed) == idle) scheduleDrain();
  }

  // From now on memory is not returned: the process is about to give all of it back.
  void beginExit() noexcept { exiting_.store(true, std::memory_order_relaxed); }

  // The exit bound has passed and static objects are about to go: no record starts any more
  // (one running now is the slow one that held exit to the bound; nothing can stop it).
  void close() noexcept { closed_.store(true, std::memory_order_release); }

  // Whether every record claimed so far has run.
  [[nodiscard]] bool allHandled() const noexcept {
    const std::uint64_t claimed = claimed_.load(std::memory_order_acquire);
    return handled_.load(std::memory_order_acquire) >= claimed;
  }

  bool waitUntilHandled(std::chrono::milliseconds timeout) {
    // A record cannot wait for the queue it runs on, and a child made by fork() has no thread
    // that runs the queue.
    if (queue.isCurrent() || ::getpid() != owner_) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::uint64_t target = claimed_.load(std::memory_order_seq_cst);
    // Work submitted to the queue before this call runs before the marker.
    auto markerRan = std::make_shared<std::atomic<bool>>(false);
    queue.async([this, markerRan] {
      markerRan->store(true);
      std::lock_guard lock(waitMutex_);
      handledChanged_.notify_all();
    });
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    cutLingerShort();
    std::unique_lock lock(waitMutex_);
    const bool handled = handledChanged_.wait_until(lock, deadline, [&] {
      return markerRan->load() && handled_.load(std::memory_order_seq_cst) >= target;
    });
    waiters_.fetch_sub(1, std::memory_order_seq_cst);
    return handled;
  }

 private:
  static constexpr std::uint32_t idle = 0;
  static constexpr std::uint32_t scheduled = 1;

  static std::uintptr_t tag(std::uint64_t number) { return (number / directorySize) & tagMask; }

  Block* installedBlock(std::uint64_t number, std::memory_order order) const noexcept {
    const std::uintptr_t entry = directory_[number % directorySize].load(order);
    if (entry == 0 || (entry & tagMask) != tag(number)) return nullptr;
    return reinterpret_cast<Block*>(entry & ~tagMask);
  }

  Block* installBlock(std::uint64_t number) noexcept {
    std::atomic<std::uintptr_t>& entry = directory_[number % directorySize];
    Block* fresh = takeSpare();
    if (fresh == nullptr) fresh = mapBlock();
    std::uintptr_t expected = 0;
    if (entry.compare_exchange_strong(expected, reinterpret_cast<std::uintptr_t>(fresh) | tag(number),
                                      std::memory_order_acq_rel)) {
      // A block's worth has come since the last one: a lingering drain starts on it now, which
      // bounds what waits to about a block.
      if (lingering_.load(std::memory_order_relaxed)) cutLingerShort();
      return fresh;
    }
    releaseBlock(fresh);
    if ((expected & tagMask) != tag(number)) outOfMemory();  // an older block still holds the entry
    return reinterpret_cast<Block*>(expected & ~tagMask);
  }

  // The spares: a short lock around a pointer push or pop, never around mapping memory.
  Block* takeSpare() noexcept {
    platform::MutexLock lock(sparesMutex_);
    if (spares_.empty()) return nullptr;
    Block* block = spares_.back();
    spares_.pop_back();
    return block;
  }

  void releaseBlock(Block* block) noexcept {
    {
      platform::MutexLock lock(sparesMutex_);
      if (spares_.size() < spares_.capacity()) {
        spares_.push_back(block);
        return;
      }
    }
    unmapBlock(block);
  }

  // Returns the spares beyond sparesKeptWhenIdle to the system.
  void trimSpares() noexcept {
    for (;;) {
      Block* block = nullptr;
      {
        platform::MutexLock lock(sparesMutex_);
        if (spares_.size() <= sparesKeptWhenIdle) return;
        block = spares_.back();
        spares_.pop_back();
      }
      unmapBlock(block);
    }
  }

  void scheduleDrain() {
    if (drainState_.exchange(scheduled, std::memory_order_seq_cst) == idle) queue.async([this] { drain(); });
  }

  // The consumer's side; on the queue's thread only.

  // Runs published records in order, at most `limit`; returns how many ran.
  std::size_t drainPass(std::size_t limit) noexcept {
    std::size_t count = 0;
    while (count < limit) {
      const std::uint64_t number = head_ / slotsPerBlock;
      if (headBlock_ == nullptr) {
        headBlock_ = installedBlock(number, std::memory_order_acquire);
        if (headBlock_ == nullptr) break;
      }
      RecordSlot& slot = headBlock_->slots[head_ % slotsPerBlock];
      if (slot.sequence.load(std::memory_order_acquire) != head_ + 1) break;
      if (closed_.load(std::memory_order_acquire)) break;  // the exit bound has passed
      try {
        slot.operations->runAndDestroy(slot.storage);
      } catch (...) {
        reportThrowingRecord();  // the record is dropped; the records behind it still run
      }
      ++head_;
      ++count;
      handled_.store(head_, std::memory_order_release);
      if (head_ % slotsPerBlock == 0) {
        directory_[number % directorySize].store(0, std::memory_order_release);
        releaseBlock(std::exchange(headBlock_, nullptr));
      }
    }
    return count;
  }

  // Whether the next record is published.
  bool headPublished() const noexcept {
    const Block* block = installedBlock(head_ / slotsPerBlock, std::memory_order_acquire);
    return block != nullptr &&
           block->slots[head_ % slotsPerBlock].sequence.load(std::memory_order_acquire) == head_ + 1;
  }

  void notifyWaiters() {
    std::atomic_thread_fence(std::memory_order_seq_cst);  // handled_ before waiters_
    if (waiters_.load(std::memory_order_seq_cst) == 0) return;
    { std::lock_guard lock(waitMutex_); }
    handledChanged_.notify_all();
  }

  // The scheduled drain item. Waiters hear of progress when it goes idle (after returning
  // spare memory) or makes way for other work. Once closed it stays scheduled and runs nothing,
  // so no producer schedules it again.
  void drain() {
    if (closed_.load(std::memory_order_acquire)) return;
    std::size_t handledInItem = 0;
    for (int pass = 0; pass < passesPerItem; ++pass) {
      const std::size_t handled = drainPass(recordsPerPass);
      handledInItem += handled;
      if (handled < recordsPerPass) break;
    }
    const bool moreWaiting = handledInItem == passesPerItem * recordsPerPass;
    const bool waited = waiters_.load(std::memory_order_relaxed) > 0;
    if (!moreWaiting && (waited || (lingered_ && handledInItem == 0))) {
      // Nothing came during a linger, or someone waits for the queue (and then finds it done).
      lingered_ = false;
      goIdle();
      notifyWaiters();
      return;
    }
    notifyWaiters();
    if (moreWaiting) {
      queue.async([this] { drain(); });  // still scheduled; other work on the queue goes first
      return;
    }
    linger();
  }

  // The drain stays scheduled and continues after lingerTime, or sooner when cut short. Whoever
  // takes the lingering_ token (the timer, or cutLingerShort()) continues it, exactly once.
  void linger() {
    lingered_ = true;
    lingering_.store(true, std::memory_order_seq_cst);
    queue.asyncAfter(lingerTime, [this] {
      if (lingering_.exchange(false, std::memory_order_acq_rel)) drain();
    });
    // A waiter that came before the token was set found none to take: continue for it now.
    if (waiters_.load(std::memory_order_seq_cst) > 0) cutLingerShort();
  }

  // From any thread: a lingering drain continues now instead of at the linger's end.
  void cutLingerShort() {
    if (lingering_.exchange(false, std::memory_order_seq_cst)) queue.async([this] { drain(); });
  }

  void goIdle() {
    if (!exiting_.load(std::memory_order_relaxed)) trimSpares();
    drainState_.store(idle, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);  // the other side of publish()'s handshake
    if (headPublished()) scheduleDrain();
  }

  const pid_t owner_ = ::getpid();  // the process whose thread runs the queue
  std::atomic<std::uintptr_t>* directory_ = nullptr;
  platform::Mutex sparesMutex_;
  std::vector<Block*> spares_ TARVO_GUARDED_BY(sparesMutex_);  // its capacity bounds it

  alignas(64) std::atomic<std::uint64_t> claimed_{0};  // producers' line
  alignas(64) std::atomic<std::uint32_t> drainState_{idle};
  alignas(64) std::atomic<std::uint64_t> handled_{0};  // written by the consumer only
  std::uint64_t head_ = 0;                             // consumer only
  Block* headBlock_ = nullptr;                         // consumer only: the block of head_
  bool lingered_ = false;                              // consumer only: the last item lingered

  std::atomic<bool> lingering_{false};  // the token of a linger in progress

  std::mutex waitMutex_;
  std::condition_variable handledChanged_;
  std::atomic<int> waiters_{0};

  std::atomic<bool> exiting_{false};  // memory goes back with the process
  std::atomic<bool> closed_{false};   // past the exit bound: no record runs
};

void drainAtExit();
void releaseHandlerLater(std::shared_ptr<LogHandler> handler);

RecordQueue& recordQueue() {
  static RecordQueue* const records = [] {
    auto* created = new RecordQueue();
    platform::logging::Logger::setDeferredRelease(&releaseHandlerLater);
    std::atexit(drainAtExit);
    return created;
  }();
  return *records;
}

void drainAtExit() {
  static std::atomic<bool> drained{false};
  if (drained.exchange(true)) return;
  recordQueue().beginExit();
  recordQueue().waitUntilHandled(drainAtExitTimeout);
  // Handlers must not run while static objects are destroyed, nor records logged from now on.
  recordQueue().close();
}


// Keeps a lent handler until the records queued before have run (at once when they all have).
void releaseHandlerLater(std::shared_ptr<LogHandler> handler) {
  if (recordQueue().allHandled()) return;
  struct Release {
    std::shared_ptr<LogHandler> handler;
    void operator()() { handler.reset(); }
  };
  details::submit(Release{std::move(handler)});
}

}  // namespace

platform::DispatchQueue& loggingQueue() { return recordQueue().queue; }

details::ClaimedSlot details::claimSlot() noexcept { return recordQueue().claim(); }

void details::publish(ClaimedSlot claimed) noexcept { recordQueue().publish(claimed); }

void details::drainAtExitBeforeEarlierExitHandlers() {
  (void)recordQueue();
  std::atexit(drainAtExit);
}

const Logger& Logger::noop() {
  static const Logger* const logger = new Logger(
      "noop", [](const std::string&) { return std::make_shared<platform::logging::NoOpLogHandler>(); });
  return *logger;
}

bool Logger::waitUntilHandled(std::chrono::milliseconds timeout) { return recordQueue().waitUntilHandled(timeout); }

}  // namespace TarvoLogging
