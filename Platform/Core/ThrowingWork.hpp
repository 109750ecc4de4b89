// runWork: runs work that must not throw, for the pieces that run other callers' work one item
// at a time (stream drains, the serial mutation queue, dispatch queues, the logging queue).
//
// An exception from such work could reach nobody who submitted it, and the work queued behind
// it would be lost or run out of the order promised. So it ends the process, with a message on
// standard error that names the piece and the exception, through std::terminate (a terminate
// handler, such as a crash reporter's, still runs). Costs nothing while the work does not throw.
#pragma once

#include <utility>

namespace platform {

// What the exception being handled says (what(), or that its type is unknown); valid while it
// is handled. Call from inside a catch block.
[[nodiscard]] const char* currentExceptionDescription() noexcept;

// Writes "<piece>: work threw (...); ending the process" for the exception being handled, then
// calls std::terminate. Call from inside a catch block.
[[noreturn]] void endProcessForThrowingWork(const char* piece) noexcept;

template <typename Work>
[[gnu::always_inline]] inline void runWork(const char* piece, Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
  } catch (...) {
    endProcessForThrowingWork(piece);
  }
}

}  // namespace platform
