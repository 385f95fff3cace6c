/*
 * Stores a car's wheels, part variants and paint words as the record calls deliver them, and
 * exposes them to a field visitor.
 */
#include "lan/local_obj.h"

#include <cstring>

#include "engine/fields.h"

namespace acloc {

namespace {
// The visitor knows signed 64-bit numbers; the words travel bit for bit.
void word(engine::Fields& f, std::string_view name, uint64_t& w) {
  int64_t v;
  std::memcpy(&v, &w, sizeof v);
  f.field(name, v);
  std::memcpy(&w, &v, sizeof v);
}
}  // namespace

void LocalOBJ::describe(engine::Fields& f) {
  f.field("rots", rots);
  // The visitor may change or resize this copy; copying back keeps each low byte, so 258 becomes
  // 2, and zeroes slots past a shorter list.
  std::vector<int32_t> inds(activeinds.begin(), activeinds.end());
  f.field("activeinds", inds);
  for (size_t i = 0; i < activeinds.size(); ++i)
    activeinds[i] = i < inds.size() ? static_cast<uint8_t>(inds[i] & 0xFF) : 0;
  word(f, "mat", mat);
  word(f, "colorGlass", colorGlass);
}

void LocalOBJ::recordWheels(const std::vector<engine::Node*>& wheels) { rots.assign(wheels.begin(), wheels.end()); }

void LocalOBJ::recordPart(int slot, uint8_t variant) {
  // Slots outside 0 to 9 are ignored.
  if (slot >= 0 && static_cast<size_t>(slot) < activeinds.size()) activeinds[static_cast<size_t>(slot)] = variant;
}

void LocalOBJ::recordPaint(uint64_t body, uint64_t glass) {
  mat = body;
  colorGlass = glass;
}

}  // namespace acloc
