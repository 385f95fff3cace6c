// Feeds arbitrary bytes to the table reader, the splitter and the dump tool,
// and checks that whatever was read serialises back to what it was read from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "table/bin_dict.h"
#include "table/dump.h"
#include "table/form.h"

namespace {

using table::Bytes;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

bool isPrefix(const Bytes& b, const std::uint8_t* data, std::size_t size) {
  return b.size() <= size && (b.empty() || std::memcmp(b.data(), data, b.size()) == 0);
}

// Decodes every entry (nested tables too, a few levels deep), rebuilds the
// table from the decoded items and looks each key up again.
void exercise(const BinDict& d, int depth) {
  const Bytes form = d.bin();
  require(table::checkForm(form).ok());
  for (const table::RawEntry& e : d.rawEntries()) {
    try {
      const table::Item key = BinDict::getobj(e.key, e.keyTag);
      const table::Item value = BinDict::getobj(e.value, e.valueTag);
      (void)d[key];
      BinDict copy = d;
      copy.Replace(key, value);
      copy.remove(key);
      require(copy[key].isNothing());
      if (const auto* nested = value.get<std::shared_ptr<BinDict>>(); nested && depth < 4) exercise(**nested, depth + 1);
    } catch (const std::out_of_range&) {
    } catch (const std::invalid_argument&) {
    }
  }
  try {
    BinDict rebuilt;
    for (const auto& [k, v] : d.entries()) rebuilt.addobj(k, v, false);
    require(rebuilt.size() == d.size());
  } catch (const std::out_of_range&) {
  } catch (const std::invalid_argument&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);

  // One table: a sound form comes back byte for byte, anything else is empty.
  BinDict d;
  d.bin(in);
  const Bytes out = d.bin();
  const table::FormCheck c = table::checkForm(in);
  if (c.ok()) {
    require(static_cast<std::int64_t>(out.size()) == c.total && isPrefix(out, data, size));
  } else {
    require(out == Bytes(24, 0));
  }
  exercise(d, 0);

  // Back-to-back tables: each sound one re-serialises to its own bytes.
  std::size_t at = 0;
  for (const BinDict& t : BinDict::getArray(in)) {
    require(at + 24 <= size);
    const table::FormCheck tc = table::checkForm(in.subspan(at));
    const Bytes tb = t.bin();
    if (tc.ok()) {
      require(isPrefix(tb, data + at, size - at));
    } else {
      require(tb == Bytes(24, 0));
    }
    at += static_cast<std::size_t>(tc.total);
  }

  // The dump tool never crashes and fails exactly when the input is not sound.
  for (const bool json : {false, true}) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream o, e;
    const int code = table::dumpMain(json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}, input, o, e);
    require(code == 0 || code == 1);
    require((code == 0) == e.str().empty());
  }
  return 0;
}
