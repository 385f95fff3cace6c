#include "net/task.h"

namespace acloc::detail {

std::atomic<int>& workerCount() {
  static auto* count = new std::atomic<int>(0);  // never destroyed: workers may end at exit
  return *count;
}

}  // namespace acloc::detail
