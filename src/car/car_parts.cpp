/*
 * Swaps a car's parts and repaints its body and glass. Tables indexed by row of kPartKinds tie a
 * kind to its mounts, variants, prices and camera; activate finds the row and takes the list or
 * the single path, and both end in record, which passes the choice to a ReplicatedCar on the same
 * object. Repainting puts coloured copies of materials into renderer slots, while the shared
 * BodyMat and GlassMat keep their own colours.
 */
#include "car/car_parts.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/parse.h"
#include "car/material_lookup.h"
#include "car/replicated_car.h"
#include "engine/engine.h"
#include "engine/fields.h"

namespace car {

namespace {

// "r,g,b,a" (alpha optional) from a script or button argument; each channel
// one finite number (spaces around it allowed), nothing after the last.
engine::Color parseColor(const std::string& text) {
  // Alpha starts at 1 for text with three channels: "1, 0.5,0" gives 1, 0.5, 0, 1.
  float v[4] = {1, 1, 1, 1};
  size_t n = 0;
  std::string_view rest = text;
  for (;;) {
    size_t comma = rest.find(',');
    std::optional<float> channel = base::toNumber<float>(base::trimmed(rest.substr(0, comma)));
    if (!channel || n == 4) throw std::invalid_argument("expected a colour r,g,b[,a], got \"" + text + "\"");
    v[n++] = *channel;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (n < 3) throw std::invalid_argument("expected a colour r,g,b[,a], got \"" + text + "\"");
  return {v[0], v[1], v[2], v[3]};
}

// A packed colour word, in decimal or 0x-hexadecimal.
uint64_t parseWord(const std::string& text) {
  uint64_t w = 0;
  if (base::parseUnsigned(text, w) != base::NumberFault::None)
    throw std::invalid_argument("expected a packed colour word, got \"" + text + "\"");
  return w;
}

// Maps 0 to 1 onto a byte from 0 to 254, truncating: 0.5 becomes 127, and anything above 1 becomes
// 254.
uint64_t channel(float v) {
  // NaN and out-of-range values would spill into the neighbouring channel.
  if (!(v > 0)) return 0;
  if (v > 1) v = 1;
  return static_cast<uint64_t>(v * 254.0f);
}

}  // namespace

// List entries are passed on as they are, null ones included, so callers must test them; an unset
// single mount gives an empty result.
std::vector<engine::Node*> Position::mounts(size_t row) const {
  std::vector<engine::Node*> out;
  if (kPartKinds[row].listMount) {
    for (const auto& m : lists[row]) out.push_back(m.get());
  } else if (single[row]) {
    out.push_back(single[row].get());
  }
  return out;
}

void Position::describe(engine::Fields& f) {
  for (size_t i = 0; i < kPartKindCount; ++i) {
    if (kPartKinds[i].listMount)
      f.field(kPartKinds[i].positionField, lists[i]);
    else
      f.field(kPartKinds[i].positionField, single[i]);
  }
}

void Model::describe(engine::Fields& f) {
  for (size_t i = 0; i < kPartKindCount; ++i) f.field(kPartKinds[i].modelField, lists[i]);
}

void Price::describe(engine::Fields& f) {
  for (size_t i = 0; i < kPartKindCount; ++i) f.field(kPartKinds[i].priceField, lists[i]);
}

void CarParts::describe(engine::Fields& f) {
  f.field("BodyMat", BodyMat);
  f.field("GlassMat", GlassMat);
  f.field("bodymat", bodymat);
  f.field("glassmat", glassmat);
  f.field("Bar", Bar);
  f.field("init", init);
  // Walks camera positions rather than rows, so the body camera takes its place among the part
  // cameras at kBodyCameraPosition. A kind whose position lies outside 0 to kCameraCount - 1 gets
  // no camera field.
  for (int at = 0; at < kCameraCount; ++at) {
    if (at == kBodyCameraPosition) {
      f.field(kBodyCameraField, BodyCamera);
      continue;
    }
    for (size_t i = 0; i < kPartKindCount; ++i)
      if (kPartKinds[i].cameraPosition == at) f.field(kPartKinds[i].cameraField, cameras[i]);
  }
  f.field("_position", _position);
  f.field("_model", _model);
  f.field("_price", _price);
  f.field("_lensFlare", _lensFlare);

  // The operations capture this, so they must not be called once the component is gone.
  for (const PartKind& row : kPartKinds)
    f.operation(row.activation, [this, kind = row.kind](int32_t n) { activate(kind, n); });
  f.operation("changec", [this](const std::string& c) { changec(parseColor(c)); });
  f.operation("changed", [this](const std::string& c) { changed(parseColor(c)); });
  f.operation("setmat", [this](const std::string& w) { setmat(parseWord(w)); });
  f.operation("setglassmat", [this](const std::string& w) { setglassmat(parseWord(w)); });
}

void CarParts::awake() {
  // Starts from an empty list, so entries read through describe give way to the enabled lights
  // found now.
  _lensFlare.clear();
  for (engine::Light* l : sceneObject().getComponentsInChildren<engine::Light>()) {
    if (!l->enabled()) continue;
    _lensFlare.emplace_back(l);
    if (auto* flare = l->getComponent<engine::LensFlare>()) flare->color = l->color;
  }
}

// ---------------------------------------------------------------- paint

engine::Color CarParts::getvc() const { return BodyMat ? BodyMat->color : engine::Color{}; }
engine::Color CarParts::getvd() const { return GlassMat ? GlassMat->color : engine::Color{}; }

void CarParts::changec(const engine::Color& color) { recolour(BodyMat, color); }
void CarParts::changed(const engine::Color& color) { recolour(GlassMat, color); }

// Gives every slot that shows the original one shared copy in the new colour. The original is left
// alone, so other objects using it keep their look and getvc still returns its old colour.
void CarParts::recolour(const engine::Ref<engine::Material>& original, const engine::Color& color) {
  engine::Material* mat = original.get();
  if (!mat) return;
  auto copy = mat->copy();
  copy->color = color;
  for (engine::MeshRenderer* r : sceneObject().getComponentsInChildren<engine::MeshRenderer>()) {
    auto list = r->sharedMaterials;
    bool touched = false;
    for (auto& m : list)
      if (m.get() == mat) {
        m = copy;
        touched = true;
      }
    if (touched) r->sharedMaterials = std::move(list);
  }
}

void CarParts::setmat(uint64_t word) { applyWord(bodymat, BodyMat, word, "setmat"); }
void CarParts::setglassmat(uint64_t word) { applyWord(glassmat, GlassMat, word, "setglassmat"); }

void CarParts::applyWord(std::vector<engine::Ref<engine::MeshRenderer>>& renderers,
                         const engine::Ref<engine::Material>& shared, uint64_t word, const char* what) {
  // The low 31 bits name the material and the upper 32 hold the colour: 0xFE0000FE0000002A is
  // material 42 with red and alpha at 254. The lookup comes before any renderer is touched, so an
  // unknown identity throws with the car unchanged.
  auto instance = static_cast<int32_t>(word & 0x7FFFFFFFu);
  engine::Material* found = materialg(instance);
  if (!found)
    throw std::runtime_error(std::string(what) + ": no loaded material has identity " + std::to_string(instance));
  auto copy = found->copy();
  copy->color = colorulong(word);
  // What the paint replaces: the car's shared material and whatever the
  // listed renderers showed first.
  std::vector<const engine::Material*> old;
  if (shared) old.push_back(shared.get());
  // The copy takes the listed renderer's first material slot; further slots stay.
  for (auto& ref : renderers) {
    engine::MeshRenderer* r = ref.get();
    if (!r) continue;
    if (r->sharedMaterials.empty()) {
      r->sharedMaterials.push_back(copy);
    } else {
      // After an earlier setmat this slot holds that call's copy, not the shared material; noting
      // it lets the loop below find the car's other slots with the earlier paint.
      if (r->sharedMaterials[0]) old.push_back(r->sharedMaterials[0].get());
      r->sharedMaterials[0] = copy;
    }
  }
  // Every other slot of the car that shows the same paint (the bumpers' body
  // colour, say) takes it too: the whole body is one colour.
  for (engine::MeshRenderer* r : sceneObject().getComponentsInChildren<engine::MeshRenderer>()) {
    auto list = r->sharedMaterials;
    bool touched = false;
    for (auto& m : list)
      if (m && m != copy && std::find(old.begin(), old.end(), m.get()) != old.end()) {
        m = copy;
        touched = true;
      }
    if (touched) r->sharedMaterials = std::move(list);
  }
}

// Red sits in bits 32 to 39, with green, blue and alpha above it. The low 32 bits stay zero so
// that a material id can be combined in; opaque white gives 0xFEFEFEFE00000000.
uint64_t CarParts::ulongcolor(const engine::Color& c) {
  return channel(c.r) << 32 | channel(c.g) << 40 | channel(c.b) << 48 | channel(c.a) << 56;
}

// The factor is 1/256, so a round trip darkens slightly: 1 packs as 254 and returns as 0.9921875.
engine::Color CarParts::colorulong(uint64_t w) {
  auto byteAt = [w](int shift) { return static_cast<float>((w >> shift) & 0xFFu) * 0.00390625f; };
  return {byteAt(32), byteAt(40), byteAt(48), byteAt(56)};
}

// ---------------------------------------------------------------- parts

const Model::List* CarParts::modelsOf(UpgradingType kind) const {
  // Null means the kind has no row, which differs from a row with an empty list. The pointer
  // reaches into this component and lasts no longer than it does.
  int row = rowOf(kind);
  return row < 0 ? nullptr : &_model.lists[static_cast<size_t>(row)];
}

const Price::List* CarParts::pricesOf(UpgradingType kind) const {
  int row = rowOf(kind);
  return row < 0 ? nullptr : &_price.lists[static_cast<size_t>(row)];
}

engine::SceneObject* CarParts::cameraOf(UpgradingType kind) const {
  if (kind == UpgradingType::Color) return BodyCamera.get();
  int row = rowOf(kind);
  return row < 0 ? nullptr : cameras[static_cast<size_t>(row)].get();
}

void CarParts::activate(UpgradingType kind, int32_t n) {
  int i = rowOf(kind);
  if (i < 0)
    throw std::invalid_argument("CarCode: kind " + std::to_string(static_cast<int32_t>(kind)) + " is not a part kind");
  auto r = static_cast<size_t>(i);
  const PartKind& row = kPartKinds[r];
  if (row.listMount)
    activateList(row, _position.lists[r], _model.lists[r], n);
  else
    activateSingle(row, _position.single[r], _model.lists[r], n);
}

// With three variants n may be 0 to 2. Both failures throw, so callers take the template before
// they remove the old part.
const engine::Template& CarParts::variant(const PartKind& row, const Model::List& models, int32_t n) const {
  if (n < 0 || static_cast<size_t>(n) >= models.size())
    throw std::out_of_range(sceneObject().name() + ": no " + std::string(row.word) + " variant " + std::to_string(n) +
                            " (the car has " + std::to_string(models.size()) + ")");
  const engine::Template* tpl = models[static_cast<size_t>(n)].get();
  if (!tpl)
    throw std::runtime_error(sceneObject().name() + ": " + std::string(row.word) + " variant " + std::to_string(n) +
                             " has no template");
  return *tpl;
}

// The replaced part leaves its mount point at once, so that a second
// activation in the same frame finds the new part, and goes at the frame's end.
void CarParts::removePart(engine::Node& part) {
  engine::SceneObject& o = part.sceneObject();
  o.setActive(false);
  part.setParent(nullptr, true);
  scene().destroy(o);
}

void CarParts::activateList(const PartKind& row, std::vector<engine::Ref<engine::Node>>& mounts,
                            const Model::List& models, int32_t n) {
  // Check everything first: a failed activation leaves the car as it was.
  if (row.kind == UpgradingType::Wheeel && mounts.size() != 4)
    throw std::runtime_error(sceneObject().name() + ": a car has four wheel mount points, not " +
                             std::to_string(mounts.size()));
  std::vector<engine::Node*> points;
  if (!mounts.empty()) {
    const engine::Template& tpl = variant(row, models, n);
    // This pass only collects, so a bad third mount throws before the first one has lost its part.
    for (size_t i = 0; i < mounts.size(); ++i) {
      engine::Node* m = mounts[i].get();
      if (!m)
        throw std::runtime_error(sceneObject().name() + ": " + std::string(row.word) + " mount point " +
                                 std::to_string(i) + " is missing");
      if (m->childCount() == 0)
        throw std::runtime_error(sceneObject().name() + ": " + std::string(row.word) + " mount point " +
                                 m->sceneObject().name() + " holds no part");
      points.push_back(m);
    }
    std::vector<engine::Node*> mounted;
    for (engine::Node* m : points) {
      // The old part leaves before the new one arrives, so on a mount with one child the new part
      // becomes child 0, the one the next activation removes.
      removePart(*m->child(0));
      mounted.push_back(&scene().instantiate(tpl, m).node());
    }
    // Wheels alone hand their new nodes on: the old ones are leaving the scene, so wheels_ and the
    // record must switch to the new set.
    if (row.kind == UpgradingType::Wheeel) {
      wheels_.assign(mounted.begin(), mounted.end());
      record(row, n, &mounted);
      return;
    }
  }
  record(row, n, nullptr);
}

void CarParts::activateSingle(const PartKind& row, engine::Ref<engine::Node>& mount, const Model::List& models,
                              int32_t n) {
  engine::Node* m = mount.get();
  // Unlike a list mount, a missing or empty single mount is no error: nothing is fitted and n is
  // not checked, yet the choice is still recorded.
  if (m && m->childCount() > 0) {
    const engine::Template& tpl = variant(row, models, n);
    removePart(*m->child(0));
    scene().instantiate(tpl, m);
  }
  record(row, n, nullptr);
}

void CarParts::record(const PartKind& row, int32_t n, const std::vector<engine::Node*>* wheels) {
  auto* rec = getComponent<ReplicatedCar>();
  if (!rec) return;
  if (wheels) rec->recordWheels(*wheels);
  // A negative slot marks a kind whose number is not recorded. Only the low byte of n is stored,
  // so 258 is kept as 2.
  if (row.recordSlot >= 0) rec->recordPart(row.recordSlot, static_cast<uint8_t>(n & 0xFF));
  if (row.recordsPaint) {
    // The cast to uint32_t keeps a negative id from sign-extending over the colour bits; a missing
    // material is recorded as 0.
    uint64_t body = BodyMat ? ulongcolor(BodyMat->color) | static_cast<uint32_t>(BodyMat->id()) : 0;
    uint64_t glass = GlassMat ? ulongcolor(GlassMat->color) | static_cast<uint32_t>(GlassMat->id()) : 0;
    rec->recordPaint(body, glass);
  }
}

}  // namespace car
