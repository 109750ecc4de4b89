/*
 * Turns the exception being handled into text and ends the process with a line on standard error,
 * for runWork's catch block.
 */
#include "Core/ThrowingWork.hpp"

#include <cstdio>
#include <exception>

namespace platform {

const char* currentExceptionDescription() noexcept {
  try {
    // A bare throw rethrows the exception being handled, so the catch clauses below can tell its
    // type.
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

void endProcessForThrowingWork(const char* piece) noexcept {
  std::fprintf(stderr, "%s: work threw (%s); ending the process, since the work queued behind it could not run as promised\n",
               piece, currentExceptionDescription());
  std::fflush(stderr);
  std::terminate();
}

}  // namespace platform
