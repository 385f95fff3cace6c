// Feeds arbitrary bytes to the table reader, the splitter and the dump tool,
// and checks that whatever was read serialises back to what it was read from.
#include "table_input_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!table::fuzzcheck::checkTableInput(data, size).empty()) __builtin_trap();
  return 0;
}
