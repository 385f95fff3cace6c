#pragma once
// What must hold for any bytes given to the table reader, the splitter and the
// dump tool. Shared by the fuzz target and the regression test that replays
// the corpus (fuzz/table/corpus/) and every input the fuzzer found.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "table/bin_dict.h"
#include "table/dump.h"
#include "table/form.h"

namespace table::fuzzcheck {

struct Failed {
  std::string what;
};

inline void require(bool ok, const char* what) {
  if (!ok) throw Failed{what};
}

inline bool isPrefix(const Bytes& b, const std::uint8_t* data, std::size_t size) {
  return b.size() <= size && (b.empty() || std::memcmp(b.data(), data, b.size()) == 0);
}

// Decodes every entry (nested tables too, a few levels deep), edits a copy
// with each key and rebuilds the table from the decoded items.
inline void exercise(const BinDict& d, int depth) {
  require(checkForm(d.bin()).ok(), "a table serialises to a malformed form");
  for (const RawEntry& e : d.rawEntries()) {
    try {
      const Item key = BinDict::getobj(e.key, e.keyTag);
      const Item value = BinDict::getobj(e.value, e.valueTag);
      (void)d[key];
      BinDict copy = d;
      copy.Replace(key, value);
      copy.remove(key);
      require(copy[key].isNothing(), "a removed key is still found");
      if (const auto* nested = value.get<std::shared_ptr<BinDict>>(); nested && depth < 4) {
        exercise(**nested, depth + 1);
      }
    } catch (const std::out_of_range&) {
    } catch (const std::invalid_argument&) {
    }
  }
  try {
    BinDict rebuilt;
    for (const auto& [k, v] : d.entries()) rebuilt.addobj(k, v, false);
    require(rebuilt.size() == d.size(), "rebuilding from the entries lost some");
  } catch (const std::out_of_range&) {
  } catch (const std::invalid_argument&) {
  }
  require(!d.block(), "the lock is still held");
}

/// Runs every check; "" when all hold, else what failed. Errors other than the
/// table's documented failures escape (and crash the fuzzer, as they should).
inline std::string checkTableInput(const std::uint8_t* data, std::size_t size) {
  try {
    const std::span<const std::uint8_t> in(data, size);

    // One table: a sound form comes back byte for byte, anything else is empty.
    BinDict d;
    d.bin(in);
    const Bytes out = d.bin();
    const FormCheck c = checkForm(in);
    if (c.ok()) {
      require(static_cast<std::int64_t>(out.size()) == c.total && isPrefix(out, data, size),
              "a sound form does not serialise back to its bytes");
    } else {
      require(out == Bytes(24, 0), "a malformed form did not read as empty");
    }
    exercise(d, 0);

    // Back-to-back tables: each sound one re-serialises to its own bytes.
    std::size_t at = 0;
    for (const BinDict& t : BinDict::getArray(in)) {
      require(at + kHeaderSize <= size, "a table was split from fewer than 24 bytes");
      const FormCheck tc = checkForm(in.subspan(at));
      const Bytes tb = t.bin();
      if (tc.ok()) {
        require(isPrefix(tb, data + at, size - at), "a split table does not serialise back to its bytes");
      } else {
        require(tb == Bytes(24, 0), "a malformed split table is not empty");
      }
      at += static_cast<std::size_t>(tc.total);
    }

    // The dump tool fails exactly when it says why.
    for (const bool json : {false, true}) {
      std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
      std::ostringstream o, e;
      const int code = dumpMain(json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}, input, o, e);
      require(code == 0 || code == 1, "the dump gave an unexpected exit code");
      require((code == 0) == e.str().empty(), "the dump failed without a message, or the other way round");
    }
  } catch (const Failed& f) {
    return f.what;
  }
  return "";
}

}  // namespace table::fuzzcheck
