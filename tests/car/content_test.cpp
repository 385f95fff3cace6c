// The game's car content in assets/: every car template is complete, every
// variant of every kind mounts, and the test scene dresses its car.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "car/car_dresser.h"
#include "car/car_shop_info.h"
#include "car_fixture.h"
#include "engine/fields.h"
#include "engine/render.h"
#include "engine/render_textures.h"

namespace {

using car::CarParts;
using car::UpgradingType;

// Bare names: spawn() puts "@templates/" in front. The completeness test compares its set sizes
// with std::size of this array, so a car added here is counted there with no other edit.
const char* const kCars[] = {"car_sedan", "car_pickup", "car_hatch", "car_coupe", "car_roadster"};

class Content : public ::testing::Test, public testing_support::EngineFixture {
 protected:
  Content() : EngineFixture(testing_support::sourceAssets()) { car_test::registerAll(); }
  engine::SceneObject& spawn(const std::string& name) {
    auto* tpl = engine->assets().templ("@templates/" + name);
    if (!tpl) throw std::runtime_error("no template " + name);
    return engine->scene().instantiate(*tpl);
  }
  std::vector<engine::Node*> listMounts(CarParts& code, UpgradingType kind) {
    auto row = static_cast<size_t>(car::rowOf(kind));
    if (!car::kPartKinds[row].listMount) return {};
    return code._position.mounts(row);
  }
};

TEST_F(Content, CarTemplatesAreComplete) {
  std::set<std::string> names, logos, pictures;
  std::set<int32_t> prices;
  for (const char* name : kCars) {
    SCOPED_TRACE(name);
    auto& carObj = spawn(name);
    auto* code = carObj.getComponent<CarParts>();
    auto* info = carObj.getComponent<car::CarShopInfo>();
    ASSERT_NE(code, nullptr);
    ASSERT_NE(info, nullptr);
    names.insert(info->Name);
    logos.insert(info->NameLogo);
    prices.insert(info->Price);
    // Its logo is a picture the game makes: a round badge, clear at the
    // corners, solid in the middle, one of its own.
    const engine::textures::Image logo = engine::textures::generated(info->Logo);
    ASSERT_GT(logo.width, 0) << info->Logo << " is not a picture the game makes";
    EXPECT_EQ(logo.rgba[3], 0) << "transparent corner";
    const size_t middle = (static_cast<size_t>(logo.height / 2) * logo.width + logo.width / 2) * 4;
    EXPECT_EQ(logo.rgba[middle + 3], 255) << "solid middle";
    pictures.insert(std::string(logo.rgba.begin(), logo.rgba.end()));

    // The info reads the same straight from the template.
    auto fromTemplate = car::carInfo(*engine->assets().templ(std::string("@templates/") + name));
    ASSERT_NE(fromTemplate, nullptr);
    EXPECT_EQ(fromTemplate->NameLogo, info->NameLogo);
    EXPECT_EQ(fromTemplate->Price, info->Price);

    // Shared body and glass materials, used by the renderers the paint operations change.
    ASSERT_TRUE(code->BodyMat);
    ASSERT_TRUE(code->GlassMat);
    EXPECT_FALSE(engine->assets().refOf(code->BodyMat.get()).empty()) << "the body material is a shared asset";
    EXPECT_FALSE(engine->assets().refOf(code->GlassMat.get()).empty()) << "the glass material is a shared asset";
    EXPECT_FALSE(code->bodymat.empty());
    EXPECT_FALSE(code->glassmat.empty());
    for (auto& r : code->bodymat) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->sharedMaterials.at(0).get(), code->BodyMat.get());
    }
    for (auto& r : code->glassmat) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->sharedMaterials.at(0).get(), code->GlassMat.get());
    }
    EXPECT_FALSE(code->Bar.empty());
    for (auto& b : code->Bar) EXPECT_TRUE(b);
    std::vector<UpgradingType> camKinds = {UpgradingType::Color};
    for (const auto& row : car::kPartKinds) camKinds.push_back(row.kind);
    for (UpgradingType kind : camKinds) {
      engine::SceneObject* cam = code->cameraOf(kind);
      ASSERT_TRUE(cam) << car::kindName(kind);
      EXPECT_FALSE(cam->activeSelf()) << cam->name() << ": close-up cameras start switched off";
      EXPECT_NE(cam->getComponent<engine::Camera>(), nullptr);
    }

    // At least two lights with lens flares, collected at creation.
    int flares = 0;
    for (auto& l : code->_lensFlare)
      if (l->getComponent<engine::LensFlare>()) ++flares;
    EXPECT_GE(flares, 2);

    ASSERT_EQ(code->_position.lists[0].size(), 4u);
    for (const auto& row : car::kPartKinds) {
      UpgradingType kind = row.kind;
      SCOPED_TRACE(car::kindName(kind));
      const auto* models = code->modelsOf(kind);
      const auto* costs = code->pricesOf(kind);
      ASSERT_GE(models->size(), 3u) << "the stock part and at least two to buy";
      ASSERT_EQ(models->size(), costs->size());
      EXPECT_EQ(costs->at(0), 0) << "variant 0 is free";
      for (size_t i = 1; i < costs->size(); ++i) EXPECT_GT(costs->at(i), 0);
      for (auto& m : *models) EXPECT_TRUE(m);
      for (engine::Node* mount : listMounts(*code, kind)) {
        ASSERT_NE(mount, nullptr);
        EXPECT_EQ(mount->childCount(), 1u) << mount->sceneObject().name();
      }
    }
  }
  EXPECT_EQ(names.size(), std::size(kCars));
  EXPECT_EQ(logos.size(), std::size(kCars));
  EXPECT_EQ(pictures.size(), std::size(kCars)) << "each car has a logo of its own";
  EXPECT_EQ(prices.size(), std::size(kCars));
  EXPECT_TRUE(prices.count(-1));
}

// The antenna's camera is a close-up of it: every antenna (the stock whip, the
// fin, the race whip) stands well inside its picture (16:9), from close by.
TEST_F(Content, TheAntennaCameraFramesTheAntennaCloseUp) {
  for (const char* name : kCars) {
    SCOPED_TRACE(name);
    auto& carObj = spawn(name);
    engine::Node* camNode = carObj.node().find("Cameras/AntnCamera");
    engine::Node* mount = carObj.node().find("Mounts/Antn");
    ASSERT_TRUE(camNode && mount);
    auto* cam = camNode->sceneObject().getComponent<engine::Camera>();
    ASSERT_NE(cam, nullptr);
    const float halfV = glm::radians(cam->fieldOfView / 2);
    const float halfH = std::atan(std::tan(halfV) * 16.0f / 9.0f);
    const engine::Quat toCamera = glm::inverse(camNode->rotation());
    // Where a point shows, as the share of the half picture from its middle.
    auto place = [&](engine::Vec3 world) {
      const engine::Vec3 l = toCamera * (world - camNode->position());
      EXPECT_GT(l.z, 0) << "behind the camera";
      return engine::Vec2(std::atan2(l.x, l.z) / halfH, std::atan2(l.y, l.z) / halfV);
    };
    const engine::Vec3 base = mount->position();
    const engine::Vec3 top = base + engine::Vec3(0, 0.7f, 0);  // the race whip's tip
    for (engine::Vec3 p : {base, top}) {
      const engine::Vec2 at = place(p);
      EXPECT_LT(std::abs(at.x), 0.6f) << "off to the side";
      EXPECT_LT(std::abs(at.y), 0.8f) << "cut off at the top or bottom";
    }
    EXPECT_GT(place(top).y - place(base).y, 0.8f) << "the race whip is a small part of the picture: not a close-up";
  }
}

TEST_F(Content, EveryVariantOfEveryKindMounts) {
  for (const char* name : kCars) {
    SCOPED_TRACE(name);
    car_test::CarFixture::lobby(*engine);  // the template's replicated-object component stays
    auto& carObj = spawn(name);
    carObj.tag = "CarPlayer";  // as the driving scene spawns it
    auto* code = carObj.getComponent<CarParts>();
    for (const auto& row : car::kPartKinds) {
      UpgradingType kind = row.kind;
      SCOPED_TRACE(car::kindName(kind));
      auto n = static_cast<int32_t>(code->modelsOf(kind)->size());
      for (int32_t v = n - 1; v >= 0; --v) {
        ASSERT_NO_THROW(code->activate(kind, v)) << "variant " << v;
        engine->runFrames(1);
      }
      for (engine::Node* mount : listMounts(*code, kind)) EXPECT_EQ(mount->childCount(), 1u);
    }
    EXPECT_EQ(carObj.getComponent<lan::ReplicatedObject>()->rots.size(), 4u);
  }
}

// A tyre's side flush with a side of the body or bumpers flickers where the
// two cross (neither is in front): every wheel fitted to every car stands
// clear of them, in or out, by a few millimetres at least.
TEST_F(Content, NoWheelSideLiesFlushWithTheBody) {
  const auto wheelRow = static_cast<size_t>(car::rowOf(UpgradingType::Wheeel));
  for (const char* name : kCars) {
    SCOPED_TRACE(name);
    car_test::CarFixture::lobby(*engine);
    auto& carObj = spawn(name);
    auto* code = carObj.getComponent<CarParts>();
    engine::Node* body = carObj.node().find("Body");
    ASSERT_NE(body, nullptr);
    auto n = static_cast<int32_t>(code->modelsOf(UpgradingType::Wheeel)->size());
    for (int32_t v = 0; v < n; ++v) {
      SCOPED_TRACE("wheel variant " + std::to_string(v));
      code->activate(UpgradingType::Wheeel, v);
      engine->runFrames(1);
      for (engine::Node* mount : code->_position.mounts(wheelRow)) {
        ASSERT_EQ(mount->childCount(), 1u);
        auto* tyre = mount->child(0)->sceneObject().getComponent<engine::MeshRenderer>();
        ASSERT_NE(tyre, nullptr);
        const engine::Vec3 tlo = tyre->worldBounds().min(), thi = tyre->worldBounds().max();
        for (engine::MeshRenderer* part : body->sceneObject().getComponentsInChildren<engine::MeshRenderer>()) {
          const engine::Vec3 blo = part->worldBounds().min(), bhi = part->worldBounds().max();
          const bool crossing = tlo.y < bhi.y && blo.y < thi.y && tlo.z < bhi.z && blo.z < thi.z;
          if (!crossing) continue;
          SCOPED_TRACE(part->sceneObject().name());
          for (float side : {tlo.x, thi.x})
            for (float face : {blo.x, bhi.x}) EXPECT_GT(std::abs(side - face), 0.002f);
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST(CarInfo, ReadsStraightFromTheTemplateAndRefusesNumbersThatDoNotFit) {
  engine::Template tpl;
  tpl.setName("car_test");
  // CarManager1 must stay the second component, because the loop below overwrites Price through
  // index 1.
  tpl.root() = nlohmann::json::parse(R"({"name": "Car", "components": [
      {"type": "CarCode"},
      {"type": "CarManager1", "Price": 1200, "Name": "Sedan", "NameLogo": "Sedan", "Logo": "sedan.png"}]})");
  auto info = car::carInfo(tpl);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Price, 1200);
  EXPECT_EQ(info->NameLogo, "Sedan");

  // A price of -1 means "owned without purchase": no other number may turn into it.
  for (const char* bad : {"18446744073709551615", "9223372036854775808", "2147483648", "12.5", "\"1200\""}) {
    SCOPED_TRACE(bad);
    tpl.root()["components"][1]["Price"] = nlohmann::json::parse(bad);
    try {
      auto read = car::carInfo(tpl);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining values
      // are still tried.
      ADD_FAILURE() << "read Price " << (read ? read->Price : 0);
    } catch (const engine::FieldError& e) {
      // The message has to name template, component and field. An exception of another type is not
      // caught here and fails the test as well.
      EXPECT_NE(std::string(e.what()).find("car_test/CarManager1.Price"), std::string::npos) << e.what();
    }
  }
}

TEST_F(Content, ReceivedPaintColoursTheWholeBodyAndAllTheGlass) {
  // Another player's car is painted from the record's colour words: every
  // material slot of the car that shows the body (the bumpers' lower body too)
  // or the glass takes the sender's colour, not only the listed renderers.
  const engine::Color red{0.8f, 0.1f, 0.1f, 1}, blue{0.1f, 0.1f, 0.7f, 0.5f};
  for (const char* name : kCars) {
    SCOPED_TRACE(name);
    auto& carObj = spawn(name);
    auto* code = carObj.getComponent<CarParts>();
    ASSERT_NE(code, nullptr);
    const engine::Material* body = code->BodyMat.get();
    const engine::Material* glass = code->GlassMat.get();
    struct Slot {
      engine::MeshRenderer* r;
      std::size_t i;
      bool isBody;
    };
    std::vector<Slot> painted;
    for (auto* r : carObj.getComponentsInChildren<engine::MeshRenderer>())
      for (std::size_t i = 0; i < r->sharedMaterials.size(); ++i)
        if (r->sharedMaterials[i].get() == body || r->sharedMaterials[i].get() == glass)
          painted.push_back({r, i, r->sharedMaterials[i].get() == body});
    ASSERT_GT(painted.size(), code->bodymat.size() + code->glassmat.size() - 1) << "nothing beyond the lists to test";
    code->setmat(CarParts::ulongcolor(red) | static_cast<uint32_t>(body->id()));
    code->setglassmat(CarParts::ulongcolor(blue) | static_cast<uint32_t>(glass->id()));
    const engine::Color wantBody = CarParts::colorulong(CarParts::ulongcolor(red));
    const engine::Color wantGlass = CarParts::colorulong(CarParts::ulongcolor(blue));
    for (const Slot& s : painted) {
      SCOPED_TRACE(s.r->sceneObject().path() + " slot " + std::to_string(s.i));
      const engine::Material* m = s.r->sharedMaterials[s.i].get();
      ASSERT_NE(m, s.isBody ? body : glass) << "kept the stock colour";
      EXPECT_EQ(m->color, s.isBody ? wantBody : wantGlass);
    }
  }
}

}  // namespace
