#include "Streams/details/Drain.hpp"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::details {

namespace {

long membarrier(int command) { return ::syscall(SYS_membarrier, command, 0, 0); }

}  // namespace

bool asymmetricBarriersAvailable() {
  // Registration is once per process; a kernel or sandbox without it leaves full fences on both sides.
  static const bool available = membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
  return available;
}

void heavyBarrier() {
  if (asymmetricBarriersAvailable() && membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
  if (asymmetricBarriersAvailable()) {
    // Registered but refused now: the slower global form gives the same guarantee.
    if (membarrier(MEMBARRIER_CMD_GLOBAL) == 0) return;
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace platform::details
