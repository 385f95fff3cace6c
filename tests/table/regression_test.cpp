// Replays the fuzz corpus, and every input the fuzzer ever found, through the
// fuzz target's checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "table/table_input_checks.h"

namespace {

TEST(TableFuzzCorpus, EveryInputPassesTheChecks) {
  const std::filesystem::path dir = TABLE_FUZZ_CORPUS;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(entry.path(), std::ios::binary);
    const table::Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(table::fuzzcheck::checkTableInput(bytes.data(), bytes.size()), "");
    ++files;
  }
  EXPECT_GE(files, 8);
}

}  // namespace
