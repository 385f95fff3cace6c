#pragma once
// `vantorel dump [FILE|-] [--json]`: prints a serialised table, or back-to-back
// tables (a merged relay frame), one entry per line, for a frame that looks
// wrong. Malformed input gets a message on err and a non-zero exit.

#include <iosfwd>
#include <string>
#include <vector>

namespace table {

/// args are the words after `vantorel dump`. Exit codes: 0 printed, 1 bad or
/// unreadable input (what could be read is still printed), 2 bad usage.
int dumpMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace table
