// Inputs found by fuzzing the table reader; each once misbehaved.
#include <gtest/gtest.h>

#include "table/bin_dict.h"

namespace {

TEST(BinDictFuzzFinds, NoneYet) { SUCCEED(); }

}  // namespace
