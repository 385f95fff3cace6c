// Mesa's drivers keep a few small allocations for the life of the process
// (and unload themselves, which hides where they came from). Pin the driver
// libraries so their frames stay readable, and tell the leak checker that
// what they keep is theirs.
//
// The GL driver also keeps dynamic thread-local blocks; the address sanitizer's
// bookkeeping of those can go wrong here (seen: a nonsense block range, then
// the leak checker's thread-suspending helper crashing at exit, on 2 cores).
// Leaks are still found without that bookkeeping.

#include <dlfcn.h>

#include <initializer_list>

namespace {
const bool pinned = [] {
  for (const char* lib :
       {"libEGL_mesa.so.0", "libGLX_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  return true;
}();
}  // namespace

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libEGL_mesa.so\n"
         "leak:libGLX_mesa.so\n"
         "leak:libglapi.so\n"
         "leak:swrast_dri.so\n"
         "leak:libLLVM\n";
}

extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
