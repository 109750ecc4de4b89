#include "Streams/details/Drain.hpp"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace platform::details {

std::atomic<BarrierMode> barrierMode{BarrierMode::undecided};

namespace {

long membarrier(int command) { return ::syscall(SYS_membarrier, command, 0, 0); }

// Registration is once per process; a kernel or sandbox without membarrier leaves full fences
// on both sides.
void decideBarrierMode() {
  static std::once_flag decided;
  std::call_once(decided, [] {
    const bool registered = membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    barrierMode.store(registered ? BarrierMode::asymmetric : BarrierMode::symmetric, std::memory_order_seq_cst);
  });
}

// Decided when the library is loaded, so that runners take the cheap side from the start.
const bool decidedAtLoad = (decideBarrierMode(), true);

}  // namespace

void heavyBarrier() {
  // Before any runner can have read "asymmetric", the mode was decided: deciding here first
  // means a runner that skipped its fence is always met by membarrier.
  decideBarrierMode();
  if (barrierMode.load(std::memory_order_relaxed) == BarrierMode::asymmetric) {
    if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
    // Registered but refused now: the slower global form gives the same guarantee.
    if (membarrier(MEMBARRIER_CMD_GLOBAL) == 0) return;
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace platform::details
