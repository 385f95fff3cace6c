/*
 * Swaps a car's mounted parts, repaints its body and glass, and passes the choices on to the car's
 * ReplicatedCar component when it has one. The describe() methods register fields and operations
 * by name, and text arguments are parsed here. A part operation goes through activate(), which
 * picks mount points and models for the kind, then activateList() or activateSingle(), and last
 * record(). Paint takes two routes: a plain colour replaces the slots that hold BodyMat or
 * GlassMat, while a packed 64-bit word names a loaded material in its low bits and carries the
 * colour in its upper half. Parse and lookup failures leave as exceptions.
 */
#include "car/car_code.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "car/material_lookup.h"
#include "car/replicated_car.h"
#include "engine/engine.h"
#include "engine/fields.h"

namespace car {

namespace {

// Record slot of each kind in the replicated part choices; -1: not recorded.
int recordSlot(UpgradingType kind) {
  // Farman, Barband, Plack, light and Meh fall to -1, which record() tests before it writes a
  // slot.
  switch (kind) {
    case UpgradingType::Wheeel:
      return 0;
    case UpgradingType::Police:
      return 1;
    case UpgradingType::Antn:
      return 2;
    case UpgradingType::Egzoz:
      return 3;
    case UpgradingType::Abr:
      return 4;
    default:
      return -1;
  }
}

// "r,g,b,a" (alpha optional) from a script or button argument.
engine::Color parseColor(const std::string& text) {
  engine::Color c;
  // The ones stand in for a missing alpha: "0.2,0.4,0.6" gives alpha 1.
  float v[4] = {1, 1, 1, 1};
  std::istringstream in(text);
  int n = 0;
  std::string part;
  // The count is tested before the read, so parts after the fourth are ignored. An empty part or
  // one that is no number makes stof throw, and the error then quotes the whole text.
  while (n < 4 && std::getline(in, part, ',')) {
    try {
      v[n++] = std::stof(part);
    } catch (const std::exception&) {
      throw std::invalid_argument("expected a colour r,g,b[,a], got \"" + text + "\"");
    }
  }
  // Empty text lands here too: getline yields no part and n stays 0.
  if (n < 3) throw std::invalid_argument("expected a colour r,g,b[,a], got \"" + text + "\"");
  c = {v[0], v[1], v[2], v[3]};
  return c;
}

// Turns an argument of setmat or setglassmat into its word; the whole text must be one number.
uint64_t parseWord(const std::string& text) {
  size_t used = 0;
  uint64_t w = 0;
  try {
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is octal 8 and "10" is ten.
    w = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  // used is 0 after a failed parse and short of the text's length when something follows the
  // number, as in "12x", where it is 2.
  if (used == 0 || used != text.size())
    throw std::invalid_argument("expected a packed colour word, got \"" + text + "\"");
  return w;
}

// One colour channel as a whole number 0..254, cut and not rounded: 1 gives 254, 0.5 gives 127 and
// 0.999 gives 253.
uint64_t channel(float v) {
  // NaN and out-of-range values would spill into the neighbouring channel.
  if (!(v > 0)) return 0;
  if (v > 1) v = 1;
  return static_cast<uint64_t>(v * 254.0f);
}

}  // namespace

// The kind's name for error messages. It returns an empty string and not null for an unlisted
// kind, so it can be joined to a std::string without a check.
const char* kindName(UpgradingType kind) {
  switch (kind) {
    case UpgradingType::Wheeel:
      return "Wheel";
    case UpgradingType::Abr:
      return "Abr";
    case UpgradingType::Egzoz:
      return "Egzoz";
    case UpgradingType::Plack:
      return "Plack";
    case UpgradingType::Barband:
      return "Barband";
    case UpgradingType::Farman:
      return "Farman";
    case UpgradingType::Antn:
      return "Antn";
    case UpgradingType::light:
      return "light";
    case UpgradingType::Meh:
      return "Meh";
    case UpgradingType::Police:
      return "Police";
    default:
      return "";
  }
}

void Position::describe(engine::Fields& f) {
  f.field("Wheelsposition", Wheelsposition);
  f.field("Abrsposition", Abrsposition);
  f.field("Egzozposition", Egzozposition);
  f.field("Farmanposition", Farmanposition);
  f.field("Barbandposition", Barbandposition);
  f.field("Placksposition", Placksposition);
  f.field("Antnposition", Antnposition);
  f.field("lightposition", lightposition);
  f.field("Mehposition", Mehposition);
  f.field("Policeposition", Policeposition);
}

void Model::describe(engine::Fields& f) {
  f.field("WheelModel", WheelModel);
  f.field("AbrModel", AbrModel);
  f.field("EgzozModel", EgzozModel);
  f.field("FarmanModel", FarmanModel);
  f.field("BarbandModel", BarbandModel);
  f.field("PlackModel", PlackModel);
  f.field("AntnModel", AntnModel);
  f.field("lightModel", lightModel);
  f.field("MehModel", MehModel);
  f.field("PoliceModel", PoliceModel);
}

void Price::describe(engine::Fields& f) {
  f.field("WheelPrice", WheelPrice);
  f.field("AbrPrice", AbrPrice);
  f.field("EgzozPrice", EgzozPrice);
  f.field("FarmanPrice", FarmanPrice);
  f.field("BarbandPrice", BarbandPrice);
  f.field("PlackPrice", PlackPrice);
  f.field("AntnPrice", AntnPrice);
  f.field("lightPrice", lightPrice);
  f.field("MehPrice", MehPrice);
  f.field("PolicePrice", PolicePrice);
}

void CarCode::describe(engine::Fields& f) {
  f.field("BodyMat", BodyMat);
  f.field("GlassMat", GlassMat);
  f.field("bodymat", bodymat);
  f.field("glassmat", glassmat);
  f.field("Bar", Bar);
  f.field("init", init);
  f.field("WheelCamera", WheelCamera);
  f.field("EgzozCamera", EgzozCamera);
  f.field("FarmanCamera", FarmanCamera);
  f.field("BarbandCamera", BarbandCamera);
  f.field("PlackCamera", PlackCamera);
  f.field("AntnCamera", AntnCamera);
  f.field("lightCamera", lightCamera);
  f.field("MehCamera", MehCamera);
  f.field("PoliceCamera", PoliceCamera);
  f.field("BodyCamera", BodyCamera);
  f.field("AbrCamera", AbrCamera);
  f.field("_position", _position);
  f.field("_model", _model);
  f.field("_price", _price);
  f.field("_lensFlare", _lensFlare);

  // These lambdas hold a bare this, so they may be called only while the component lives. An
  // exception from activate() passes through them to the caller.
  f.operation("ActiveWheelOnThisCar", [this](int32_t n) { ActiveWheelOnThisCar(n); });
  f.operation("ActiveAbrOnThisCar", [this](int32_t n) { ActiveAbrOnThisCar(n); });
  f.operation("ActiveEgzozOnThisCar", [this](int32_t n) { ActiveEgzozOnThisCar(n); });
  f.operation("ActiveFarmanOnThisCar", [this](int32_t n) { ActiveFarmanOnThisCar(n); });
  f.operation("ActiveBarbandOnThisCar", [this](int32_t n) { ActiveBarbandOnThisCar(n); });
  f.operation("ActivePlackOnThisCar", [this](int32_t n) { ActivePlackOnThisCar(n); });
  f.operation("ActiveAntnOnThisCar", [this](int32_t n) { ActiveAntnOnThisCar(n); });
  f.operation("ActivelightOnThisCar", [this](int32_t n) { ActivelightOnThisCar(n); });
  f.operation("ActiveMehOnThisCar", [this](int32_t n) { ActiveMehOnThisCar(n); });
  f.operation("ActivePoliceOnThisCar", [this](int32_t n) { ActivePoliceOnThisCar(n); });
  // The paint operations take text. It is parsed before the setter runs, so a malformed argument
  // throws with the paint untouched.
  f.operation("changec", [this](const std::string& c) { changec(parseColor(c)); });
  f.operation("changed", [this](const std::string& c) { changed(parseColor(c)); });
  f.operation("setmat", [this](const std::string& w) { setmat(parseWord(w)); });
  f.operation("setglassmat", [this](const std::string& w) { setglassmat(parseWord(w)); });
}

void CarCode::awake() {
  // Starting from an empty list keeps a second call from entering the same lights twice.
  _lensFlare.clear();
  for (engine::Light* l : sceneObject().getComponentsInChildren<engine::Light>()) {
    // Lights that are off at this moment are left out, and so is the colouring of their flares.
    if (!l->enabled()) continue;
    _lensFlare.emplace_back(l);
    // The flare gets the light's colour once, here; a later change of the light does not reach it
    // through this code.
    if (auto* flare = l->getComponent<engine::LensFlare>()) flare->color = l->color;
  }
}

// ---------------------------------------------------------------- paint

engine::Color CarCode::getvc() const { return BodyMat ? BodyMat->color : engine::Color{}; }
// Like getvc, gives a default-built colour when the material is not set, so a caller needs no
// check of its own.
engine::Color CarCode::getvd() const { return GlassMat ? GlassMat->color : engine::Color{}; }

void CarCode::changec(const engine::Color& color) { recolour(BodyMat, color); }
void CarCode::changed(const engine::Color& color) { recolour(GlassMat, color); }

// Puts one recoloured copy of the original in each slot under this object that holds the original.
// The original keeps its own colour, so getvc and getvd do not change with it.
void CarCode::recolour(const engine::Ref<engine::Material>& original, const engine::Color& color) {
  engine::Material* mat = original.get();
  if (!mat) return;
  auto copy = mat->copy();
  copy->color = color;
  for (engine::MeshRenderer* r : sceneObject().getComponentsInChildren<engine::MeshRenderer>()) {
    // Works on a copy of the renderer's list, which is written back only if a slot changed; other
    // renderers are not written to.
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

void CarCode::setmat(uint64_t word) { applyWord(bodymat, word, "setmat"); }
void CarCode::setglassmat(uint64_t word) { applyWord(glassmat, word, "setglassmat"); }

// Paints the listed renderers with a copy of the material the word names. The lookup comes first,
// so an unknown identity throws before a renderer is changed.
void CarCode::applyWord(std::vector<engine::Ref<engine::MeshRenderer>>& renderers, uint64_t word, const char* what) {
  // The identity is the low 31 bits; bit 31 is masked off, which keeps the number non-negative.
  // The colour starts at bit 32.
  auto instance = static_cast<int32_t>(word & 0x7FFFFFFFu);
  engine::Material* found = materialg(instance);
  if (!found)
    throw std::runtime_error(std::string(what) + ": no loaded material has identity " + std::to_string(instance));
  auto copy = found->copy();
  // Colouring the copy leaves the loaded material as it was for its other users. The listed
  // renderers all share this one copy.
  copy->color = colorulong(word);
  // The copy takes the renderer's first material slot; further slots stay.
  for (auto& ref : renderers) {
    engine::MeshRenderer* r = ref.get();
    // An unset entry in the list is passed over and does not stop the rest.
    if (!r) continue;
    if (r->sharedMaterials.empty())
      r->sharedMaterials.push_back(copy);
    else
      r->sharedMaterials[0] = copy;
  }
}

// Packs red at bit 32, green at 40, blue at 48 and alpha at 56, leaving the low 32 bits zero for a
// material identity. Colour (1, 0.5, 0, 1) has channels 254, 127, 0 and 254 and gives
// 0xFE007FFE00000000.
uint64_t CarCode::ulongcolor(const engine::Color& c) {
  return channel(c.r) << 32 | channel(c.g) << 40 | channel(c.b) << 48 | channel(c.a) << 56;
}

engine::Color CarCode::colorulong(uint64_t w) {
  // The factor is 1/256, so 127 reads back as 0.49609375 and 254 as 0.9921875. Even a byte of 255
  // stays just below 1.
  auto byteAt = [w](int shift) { return static_cast<float>((w >> shift) & 0xFFu) * 0.00390625f; };
  return {byteAt(32), byteAt(40), byteAt(48), byteAt(56)};
}

// ---------------------------------------------------------------- parts

void CarCode::ActiveWheelOnThisCar(int32_t wheelNumber) { activate(UpgradingType::Wheeel, wheelNumber); }
void CarCode::ActiveAbrOnThisCar(int32_t AbrNumber) { activate(UpgradingType::Abr, AbrNumber); }
void CarCode::ActiveEgzozOnThisCar(int32_t EgzozNumber) { activate(UpgradingType::Egzoz, EgzozNumber); }
void CarCode::ActiveFarmanOnThisCar(int32_t FarmanNumber) { activate(UpgradingType::Farman, FarmanNumber); }
void CarCode::ActiveBarbandOnThisCar(int32_t BarbandNumber) { activate(UpgradingType::Barband, BarbandNumber); }
void CarCode::ActivePlackOnThisCar(int32_t PlackNumber) { activate(UpgradingType::Plack, PlackNumber); }
void CarCode::ActiveAntnOnThisCar(int32_t AntnNumber) { activate(UpgradingType::Antn, AntnNumber); }
void CarCode::ActivelightOnThisCar(int32_t lightNumber) { activate(UpgradingType::light, lightNumber); }
void CarCode::ActiveMehOnThisCar(int32_t MehNumber) { activate(UpgradingType::Meh, MehNumber); }
void CarCode::ActivePoliceOnThisCar(int32_t PoliceNumber) { activate(UpgradingType::Police, PoliceNumber); }

// The model list of a kind, or null for a kind that is no part; activate() relies on that null to
// refuse the kind.
const Model::List* CarCode::modelsOf(UpgradingType kind) const {
  switch (kind) {
    case UpgradingType::Wheeel:
      return &_model.WheelModel;
    case UpgradingType::Abr:
      return &_model.AbrModel;
    case UpgradingType::Egzoz:
      return &_model.EgzozModel;
    case UpgradingType::Plack:
      return &_model.PlackModel;
    case UpgradingType::Barband:
      return &_model.BarbandModel;
    case UpgradingType::Farman:
      return &_model.FarmanModel;
    case UpgradingType::Antn:
      return &_model.AntnModel;
    case UpgradingType::light:
      return &_model.lightModel;
    case UpgradingType::Meh:
      return &_model.MehModel;
    case UpgradingType::Police:
      return &_model.PoliceModel;
    default:
      return nullptr;
  }
}

// The price list of a kind, or null as in modelsOf(). The pointer leads into _price, so it is
// valid only as long as this component.
const Price::List* CarCode::pricesOf(UpgradingType kind) const {
  switch (kind) {
    case UpgradingType::Wheeel:
      return &_price.WheelPrice;
    case UpgradingType::Abr:
      return &_price.AbrPrice;
    case UpgradingType::Egzoz:
      return &_price.EgzozPrice;
    case UpgradingType::Plack:
      return &_price.PlackPrice;
    case UpgradingType::Barband:
      return &_price.BarbandPrice;
    case UpgradingType::Farman:
      return &_price.FarmanPrice;
    case UpgradingType::Antn:
      return &_price.AntnPrice;
    case UpgradingType::light:
      return &_price.lightPrice;
    case UpgradingType::Meh:
      return &_price.MehPrice;
    case UpgradingType::Police:
      return &_price.PolicePrice;
    default:
      return nullptr;
  }
}

// A new part kind needs a case both in modelsOf() and in the switch below: without the first it is
// refused, without the second it ends in the default and does nothing.
void CarCode::activate(UpgradingType kind, int32_t n) {
  const Model::List* models = modelsOf(kind);
  if (!models)
    throw std::invalid_argument("CarCode: kind " + std::to_string(static_cast<int32_t>(kind)) + " is not a part kind");
  // Wheeel, Abr and Plack have a list of mount points that all take the same variant; the other
  // kinds have a single one.
  switch (kind) {
    case UpgradingType::Wheeel:
      return activateList(kind, _position.Wheelsposition, *models, n);
    case UpgradingType::Abr:
      return activateList(kind, _position.Abrsposition, *models, n);
    case UpgradingType::Plack:
      return activateList(kind, _position.Placksposition, *models, n);
    case UpgradingType::Egzoz:
      return activateSingle(kind, _position.Egzozposition, *models, n);
    case UpgradingType::Barband:
      return activateSingle(kind, _position.Barbandposition, *models, n);
    case UpgradingType::Farman:
      return activateSingle(kind, _position.Farmanposition, *models, n);
    case UpgradingType::Antn:
      return activateSingle(kind, _position.Antnposition, *models, n);
    case UpgradingType::light:
      return activateSingle(kind, _position.lightposition, *models, n);
    case UpgradingType::Meh:
      return activateSingle(kind, _position.Mehposition, *models, n);
    case UpgradingType::Police:
      return activateSingle(kind, _position.Policeposition, *models, n);
    default:
      break;
  }
}

const engine::Template& CarCode::variant(UpgradingType kind, const Model::List& models, int32_t n) const {
  // The sign is tested before the cast, since -1 as a size_t would be a huge number. With three
  // models, n may be 0 to 2.
  if (n < 0 || static_cast<size_t>(n) >= models.size())
    throw std::out_of_range(sceneObject().name() + ": no " + kindName(kind) + " variant " + std::to_string(n) +
                            " (the car has " + std::to_string(models.size()) + ")");
  const engine::Template* tpl = models[static_cast<size_t>(n)].get();
  if (!tpl)
    throw std::runtime_error(sceneObject().name() + ": " + kindName(kind) + " variant " + std::to_string(n) +
                             " has no template");
  return *tpl;
}

// The replaced part leaves its mount point at once, so that a second
// activation in the same frame finds the new part, and goes at the frame's end.
void CarCode::removePart(engine::Node& part) {
  // Both activation methods take a mount's child(0) as its current part, which is why the old one
  // has to be detached here. Switching it off keeps it from staying active beside its successor
  // until it is destroyed.
  engine::SceneObject& o = part.sceneObject();
  o.setActive(false);
  part.setParent(nullptr, true);
  scene().destroy(o);
}

void CarCode::activateList(UpgradingType kind, std::vector<engine::Ref<engine::Node>>& mounts,
                           const Model::List& models, int32_t n) {
  // Check everything first: a failed activation leaves the car as it was.
  if (kind == UpgradingType::Wheeel && mounts.size() != 4)
    throw std::runtime_error(sceneObject().name() + ": a car has four wheel mount points, not " +
                             std::to_string(mounts.size()));
  std::vector<engine::Node*> points;
  // With no mount points, which only Abr and Plack can reach, n is not checked against the models
  // and goes straight to record().
  if (!mounts.empty()) {
    const engine::Template& tpl = variant(kind, models, n);
    // This loop only checks and collects. Nothing is removed until every mount point is known to
    // exist and to hold a part, so a fault at the last one cannot leave the car half changed.
    for (size_t i = 0; i < mounts.size(); ++i) {
      engine::Node* m = mounts[i].get();
      if (!m)
        throw std::runtime_error(sceneObject().name() + ": " + kindName(kind) + " mount point " + std::to_string(i) +
                                 " is missing");
      if (m->childCount() == 0)
        throw std::runtime_error(sceneObject().name() + ": " + kindName(kind) + " mount point " +
                                 m->sceneObject().name() + " holds no part");
      points.push_back(m);
    }
    // Keeps the order of the mount points, so wheels_ and the recorded wheels line up with
    // Wheelsposition.
    std::vector<engine::Node*> mounted;
    for (engine::Node* m : points) {
      removePart(*m->child(0));
      mounted.push_back(&scene().instantiate(tpl, m).node());
    }
    if (kind == UpgradingType::Wheeel) {
      wheels_.assign(mounted.begin(), mounted.end());
      // Wheels return here because their record also carries the new nodes; the call at the end
      // would record the number a second time without them.
      record(kind, n, &mounted);
      return;
    }
  }
  record(kind, n, nullptr);
}

void CarCode::activateSingle(UpgradingType kind, engine::Ref<engine::Node>& mount, const Model::List& models,
                             int32_t n) {
  engine::Node* m = mount.get();
  // A missing or empty mount is no error here, unlike in activateList(): the swap is skipped, n is
  // not checked, and the choice is still recorded.
  if (m && m->childCount() > 0) {
    // Looked up before the removal, so a bad n throws while the old part is still in place.
    const engine::Template& tpl = variant(kind, models, n);
    removePart(*m->child(0));
    scene().instantiate(tpl, m);
  }
  record(kind, n, nullptr);
}

void CarCode::record(UpgradingType kind, int32_t n, const std::vector<engine::Node*>* wheels) {
  auto* rec = getComponent<ReplicatedCar>();
  // A car without the component is changed only locally.
  if (!rec) return;
  if (wheels) rec->recordWheels(*wheels);
  // The choice is stored as one byte: 4 stays 4, while 300 would become 44.
  if (int slot = recordSlot(kind); slot >= 0) rec->recordPart(slot, static_cast<uint8_t>(n & 0xFF));
  // Abr and Plack also send the paint. Plack has no slot, so paint is all that is recorded for it.
  if (kind == UpgradingType::Abr || kind == UpgradingType::Plack) {
    // Same layout as applyWord() reads: colour above, identity below, and 0 when no material is
    // set. The cast to 32 unsigned bits keeps a negative identity from spreading its sign over the
    // colour bits.
    uint64_t body = BodyMat ? ulongcolor(BodyMat->color) | static_cast<uint32_t>(BodyMat->id()) : 0;
    uint64_t glass = GlassMat ? ulongcolor(GlassMat->color) | static_cast<uint32_t>(GlassMat->id()) : 0;
    rec->recordPaint(body, glass);
  }
}

}  // namespace car
