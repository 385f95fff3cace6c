#pragma once
// CarParts: a car's own model of its customisable parts and its paint, on every
// car template. For each of the ten part kinds it knows the mount points, the
// variant templates and their prices in gold, and swaps the mounted variant on
// request; it recolours the car's body and glass and packs colours into the
// 64-bit words that multiplayer records carry.
//
// Main thread only, like every component.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "car/part_kinds.h"
#include "car/upgrading_type.h"
#include "engine/assets.h"
#include "engine/render.h"
#include "engine/scene_object.h"

namespace car {

/// Mount points per kind, by row of kPartKinds. The list kinds (wheels, Abr,
/// plates) hold exactly one part under every node at all times; a single mount
/// point holds at most one.
struct Position {
  std::array<std::vector<engine::Ref<engine::Node>>, kPartKindCount> lists;  ///< list kinds only; wheels: four
  std::array<engine::Ref<engine::Node>, kPartKindCount> single;              ///< single kinds only
  /// The mount points of a row as nodes (a missing one as nullptr; none for
  /// an unset single mount point).
  [[nodiscard]] std::vector<engine::Node*> mounts(size_t row) const;
  void describe(engine::Fields& f);
};

/// Variant templates per kind, by row; variant 0 is the one used when nothing was chosen.
struct Model {
  using List = std::vector<engine::Ref<engine::Template>>;
  std::array<List, kPartKindCount> lists;
  void describe(engine::Fields& f);
};

/// Variant prices in gold per kind, by row, indexed like Model; 0 marks a free variant.
struct Price {
  using List = std::vector<int32_t>;
  std::array<List, kPartKindCount> lists;
  void describe(engine::Fields& f);
};

class CarParts : public engine::Component {
  VANTOREL_COMPONENT(CarParts, "CarCode")
 public:
  void describe(engine::Fields& f) override;
  /// Collects the car's lights (at creation).
  void awake() override;

  // --- paint ---
  /// Current colour of BodyMat (white when the car has none).
  [[nodiscard]] engine::Color getvc() const;
  /// Current colour of GlassMat (white when the car has none).
  [[nodiscard]] engine::Color getvd() const;
  /// Recolours the body of this car only: a copy of BodyMat with the colour
  /// replaces BodyMat in every active renderer of the car's hierarchy.
  void changec(const engine::Color& color);
  /// The same for the glass and GlassMat.
  void changed(const engine::Color& color);
  /// Gives the renderers in bodymat a copy of the loaded material named by
  /// bits 0-30 of word, coloured from bits 32-63, and every other material
  /// slot of the car that showed the body's material (BodyMat, or what those
  /// renderers showed) too. Throws std::runtime_error (and changes nothing)
  /// when no loaded material has that identity.
  void setmat(uint64_t word);
  /// The same for the renderers in glassmat.
  void setglassmat(uint64_t word);
  /// Packs a colour: each channel (clamped to 0..1) times 254, truncated, red
  /// at bit 32, green 40, blue 48, alpha 56; bits 0-31 are 0.
  [[nodiscard]] static uint64_t ulongcolor(const engine::Color& color);
  /// Unpacks the channels of a packed word (each byte / 256); bits 0-31 are ignored.
  [[nodiscard]] static engine::Color colorulong(uint64_t word);

  // --- parts ---
  // Each part kind has its activation operation (ActiveWheelOnThisCar(
  // wheelNumber), ..., named in kPartKinds), bound to activate. It mounts
  // variant n of its kind and records the choice into the car's
  // replicated-object component when it has one. A variant index outside the
  // kind's model list throws std::out_of_range; a list mount point without a
  // mounted part throws std::runtime_error; in both cases nothing has changed.
  // A single mount point that holds no part stays empty (the choice is still
  // recorded). Replaced parts go at the end of the frame.
  /// Activation by kind (one of the ten part kinds; others throw std::invalid_argument).
  void activate(UpgradingType kind, int32_t variant);

  /// The model and price lists of a part kind (nullptr for the paint kinds and None).
  [[nodiscard]] const Model::List* modelsOf(UpgradingType kind) const;
  [[nodiscard]] const Price::List* pricesOf(UpgradingType kind) const;
  /// The close-up camera object of a part kind or of the body paint (Color);
  /// nullptr for the other kinds or when the car has none.
  [[nodiscard]] engine::SceneObject* cameraOf(UpgradingType kind) const;
  /// The wheels mounted by the last wheel activation, in mount point order.
  [[nodiscard]] const std::vector<engine::Ref<engine::Node>>& mountedWheels() const { return wheels_; }

  engine::Ref<engine::Material> BodyMat;
  engine::Ref<engine::Material> GlassMat;
  std::vector<engine::Ref<engine::MeshRenderer>> bodymat;
  std::vector<engine::Ref<engine::MeshRenderer>> glassmat;
  std::vector<engine::Ref<engine::Node>> Bar;  ///< cargo points
  bool init = false;                           ///< set by the LAN receiver once it has dressed a remote copy
  std::array<engine::Ref<engine::SceneObject>, kPartKindCount> cameras;  ///< close-up camera per part kind, by row
  engine::Ref<engine::SceneObject> BodyCamera;                           ///< close-up camera of the body paint
  Position _position;
  Model _model;
  Price _price;
  std::vector<engine::Ref<engine::Light>> _lensFlare;  ///< active lights of the car, collected at creation

 private:
  void recolour(const engine::Ref<engine::Material>& original, const engine::Color& color);
  void applyWord(std::vector<engine::Ref<engine::MeshRenderer>>& renderers, const engine::Ref<engine::Material>& shared,
                 uint64_t word, const char* what);
  void activateList(const PartKind& row, std::vector<engine::Ref<engine::Node>>& mounts, const Model::List& models,
                    int32_t n);
  void activateSingle(const PartKind& row, engine::Ref<engine::Node>& mount, const Model::List& models, int32_t n);
  void record(const PartKind& row, int32_t n, const std::vector<engine::Node*>* wheels);
  [[nodiscard]] const engine::Template& variant(const PartKind& row, const Model::List& models, int32_t n) const;
  void removePart(engine::Node& part);

  std::vector<engine::Ref<engine::Node>> wheels_;
};

}  // namespace car
