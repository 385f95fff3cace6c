#include "base/assert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace base {

namespace {

// process-wide: the assert handler, like the assert itself, holds for the whole program
std::atomic<AssertHandler> handlerSlot{nullptr};

void defaultHandler(const AssertFailure& f) {
  std::fprintf(stderr, "assertion failed: %s (%s) at %s:%d\n", f.condition, f.message, f.file, f.line);
  std::fflush(stderr);
}

}  // namespace

AssertHandler setAssertHandler(AssertHandler handler) { return handlerSlot.exchange(handler); }

void assertFailed(const char* condition, const char* message, const char* file, int line) {
  // Loaded once, so a swap on another thread cannot change it between the test and the call.
  AssertHandler h = handlerSlot.load();
  (h ? h : defaultHandler)(AssertFailure{condition, message, file, line});
  std::abort();
}

}  // namespace base
