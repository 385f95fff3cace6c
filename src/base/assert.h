#pragma once
// VANTOREL_ASSERT(cond, message): a check of a contract between parts of the
// game (a lock released by a thread that does not hold it, a position past a
// buffer's end), on in every build, NDEBUG or not. A broken contract calls the
// assert handler, which by default writes "assertion failed: COND (MESSAGE)
// at FILE:LINE" to stderr and aborts. Tests may put in a handler that throws;
// a handler that returns still ends in abort, so no code runs past a broken
// contract.

namespace base {

struct AssertFailure {
  const char* condition;
  const char* message;
  const char* file;
  int line;
};

using AssertHandler = void (*)(const AssertFailure&);

/// Puts in a handler for every thread (nullptr: the default); returns the one before.
AssertHandler setAssertHandler(AssertHandler handler);

/// Calls the handler, then aborts.
[[noreturn]] void assertFailed(const char* condition, const char* message, const char* file, int line);

}  // namespace base

#define VANTOREL_ASSERT(cond, message)                          \
  do {                                                          \
    if (!(cond)) [[unlikely]]                                   \
      ::base::assertFailed(#cond, message, __FILE__, __LINE__); \
  } while (false)
