// The game's LAN content: every car the driving scene can spawn publishes
// itself under the kind number by which the lobby's templates copy it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/game_types.h"
#include "car/car_list.h"
#include "car/car_parts.h"
#include "driving/car_signals.h"
#include "driving/horn_gear.h"
#include "driving/vehicle_lights.h"
#include "engine/engine.h"
#include "lan/lobby.h"
#include "lan/replicated_object.h"
#include "physics/collider.h"
#include "support/engine_fixture.h"
#include "table/item.h"
#include "vehicle/car_controller.h"

namespace {

TEST(LanContent, EveryDrivableCarIsAKindOfTheLobby) {
  app::registerGameTypes();
  testing_support::EngineFixture fx(testing_support::sourceAssets());
  auto& e = *fx.engine;
  // The list of cars is read from the scene file itself, so a car added there is checked without
  // touching this test.
  auto doc = nlohmann::json::parse(engine::AssetStore::readText(e.options().assets / "scenes/driving.json"));
  std::vector<std::string> cars;
  // The order of the names matters: a car's place in this list is the kind number expected of it
  // below.
  for (auto& o : doc["objects"])
    for (auto& c : o.value("components", nlohmann::json::array()))
      if (c.value("type", "") == "vehicleList")
        for (auto& v : c["vehicles"]) cars.push_back(v.get<std::string>());
  // Indexing a missing key of a non-const json yields null, and a loop over null runs zero times.
  // A renamed key would thus leave the list empty and let the loop over the cars pass without
  // checking anything.
  ASSERT_FALSE(cars.empty());

  auto* lobbyTpl = e.assets().templ("@templates/lan_lobby");
  ASSERT_TRUE(lobbyTpl);
  auto& lobbyObj = e.scene().instantiate(*lobbyTpl);
  auto* lobby = lobbyObj.getComponent<lan::Lobby>();
  ASSERT_TRUE(lobby);
  // Equal sizes make the indexing below valid and rule out a lobby template with no car in the
  // scene's list.
  ASSERT_EQ(lobby->basesGs.size(), cars.size());
  for (size_t i = 0; i < cars.size(); ++i) {
    SCOPED_TRACE(cars[i]);
    // Pointers are compared, so the lobby must hold the very template the asset store gives for
    // that name. The third car of the scene must be basesGs[2] and carry basegobj 2; swapping two
    // entries on one side alone fails here.
    EXPECT_EQ(lobby->basesGs[i].get(), e.assets().templ(cars[i]));
    auto& carObj = e.scene().instantiate(*e.assets().templ(cars[i]));
    auto* rep = carObj.getComponent<lan::ReplicatedObject>();
    ASSERT_TRUE(rep) << "the car does not publish itself";
    EXPECT_EQ(rep->basegobj, static_cast<int32_t>(i));
    EXPECT_TRUE(rep->sendpos && rep->sendrot && rep->isthatcar && rep->onlyPlayerCar);
  }
}

TEST(LanContent, EveryCarFitsItsStartPlaceInARoom) {
  // Start places are kLaneWidth apart side by side and kRowLength apart one
  // behind the other: every car's body, with room to spare, fits in one.
  app::registerGameTypes();
  testing_support::EngineFixture fx(testing_support::sourceAssets());
  auto& e = *fx.engine;
  auto doc = nlohmann::json::parse(engine::AssetStore::readText(e.options().assets / "scenes/driving.json"));
  int cars = 0;
  for (auto& o : doc["objects"])
    for (auto& c : o.value("components", nlohmann::json::array()))
      if (c.value("type", "") == "vehicleList")
        for (auto& v : c["vehicles"]) {
          SCOPED_TRACE(v.get<std::string>());
          // The cars are all spawned at the origin and left there. No frame is run, so overlapping
          // bodies have no chance to push each other away before they are measured.
          auto& car = e.scene().instantiate(*e.assets().templ(v.get<std::string>()));
          float halfWidth = 0, halfLength = 0;
          for (auto* box : car.getComponentsInChildren<physics::BoxCollider>()) {
            const engine::Vec3 at = box->node().position() + box->center;  // the car stands unturned at the origin
            // The reach is measured from the car's origin, not from the middle of the box, because
            // the origin is what stands on the start place. A box 1.6 wide centred at x = 0.3
            // reaches 1.1, so the car counts as 2.2 wide.
            halfWidth = std::max(halfWidth, std::abs(at.x) + box->size.x / 2);
            halfLength = std::max(halfLength, std::abs(at.z) + box->size.z / 2);
          }
          // A car without box colliders would keep both halves at 0 and pass the two limits below.
          EXPECT_GT(halfWidth, 0.5f) << "no body to measure";
          // The extra 1 is shared by both sides, leaving at least 0.5 between the body and each
          // edge of its place.
          EXPECT_LE(2 * halfWidth + 1.f, lan::Lobby::kLaneWidth);
          EXPECT_LE(2 * halfLength + 1.f, lan::Lobby::kRowLength);
          ++cars;
        }
  // Guards against a scene in which no car was found and nothing was measured.
  EXPECT_GT(cars, 0);
}

TEST(LanContent, ACopyShowsItsDriversBeamsLampsBrakeLightsAndHorn) {
  // Two games in one engine: the player's pickup publishes its record, a
  // second lobby's copy of it takes the signals from each record.
  app::registerGameTypes();
  testing_support::EngineFixture fx(testing_support::sourceAssets());
  auto& e = *fx.engine;
  e.scene().createObject("Camera").addComponent<engine::Camera>();
  auto& lobbyObj = e.scene().instantiate(*e.assets().templ("@templates/lan_lobby"));
  auto* lobby = lobbyObj.getComponent<lan::Lobby>();
  ASSERT_TRUE(lobby);
  auto& mine = e.scene().instantiate(*e.assets().templ("@templates/car_pickup"));
  mine.tag = "CarPlayer";
  mine.getComponent<car::CarParts>()->activate(car::UpgradingType::Wheeel, 0);  // its wheels, as the game fits them
  e.runFrames(2);
  auto* rep = mine.getComponent<lan::ReplicatedObject>();
  ASSERT_TRUE(rep);
  // Carries one record from the pickup to the lobby and returns the copy made from it, or null if
  // there is none. The frame is one table after another by slot: an empty one for slot 0, then the
  // one holding the record under id 7, which is why the copy is looked up in OnlineObjs[1].
  auto send = [&] {
    BinDict t;
    t.addobj(table::Item(7), table::Item(rep->record()), false);
    net::Bytes frame = BinDict().bin();
    const net::Bytes b = t.bin();
    frame.insert(frame.end(), b.begin(), b.end());
    lobby->reciver(frame);
    // The copy is looked up only after a frame has run on the received record.
    e.runFrames(1);
    return lobby->OnlineObjs[1].count(7) ? lobby->OnlineObjs[1][7].get() : nullptr;
  };
  // Counts the projectors of one beam group whose light is enabled; a projector with no light
  // object counts as off.
  auto beamsOn = [](engine::SceneObject& car, driving::BeamProjector::Typeofp group) {
    int on = 0;
    for (auto* p : car.getComponentsInChildren<driving::BeamProjector>(true))
      if (p->Light == group && p->o && p->o->enabled()) ++on;
    return on;
  };
  // Braking shows as a flare brightness of at least 1 on a light whose object's name starts with
  // "Taillight". A dimmer flare does not count, so renaming those objects in the template would
  // break this check.
  auto brakeLit = [](engine::SceneObject& car) {
    for (auto* l : car.getComponentsInChildren<engine::Light>(true))
      if (auto* flare = l->getComponent<engine::LensFlare>();
          l->sceneObject().name().starts_with("Taillight") && flare && flare->brightness >= 1)
        return true;
    return false;
  };
  auto hornPlays = [](engine::SceneObject& car) {
    for (auto* s : car.getComponentsInChildren<engine::AudioSource>(true))
      if (s->clip == "@sounds/horn" && s->isPlaying()) return true;
    return false;
  };
  using Typeofp = driving::BeamProjector::Typeofp;
  engine::SceneObject* copy = send();
  ASSERT_TRUE(copy);
  e.runFrames(1);
  // The starting state is read after a second record and another frame, from a copy that has
  // already run rather than one just made.
  copy = send();
  EXPECT_EQ(beamsOn(*copy, Typeofp::frontLow) + beamsOn(*copy, Typeofp::frontHigh), 0) << "off to begin with";

  // The steps run in order on the same copy and each sets all four signals. The last one shows
  // that the copy also switches things off, not only on.
  struct Step {
    const char* why;
    Typeofp beams;
    bool lamps, brake, horn;
  } steps[] = {
      {"low beams", Typeofp::frontLow, false, false, false},
      {"high beams and the lamps", Typeofp::frontHigh, true, false, false},
      {"braking with the horn held", Typeofp::frontHigh, true, true, true},
      {"everything off again", Typeofp::non, false, false, false},
  };
  auto* controller = mine.getComponent<vehicle::CarController>();
  ASSERT_TRUE(controller);
  // The player's horn sits on an object of its own, outside both cars, so hornPlays on the copy
  // can find only the copy's own source.
  auto* horn = e.scene().createObject("Horn").addComponent<engine::AudioSource>().getComponent<engine::AudioSource>();
  auto& hornKey = horn->sceneObject().addComponent<driving::HornKey>();
  (void)hornKey;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.why);
    // These two calls take the engine and no car, whereas the brake is set on the pickup's
    // controller. The checks below look at the copy alone.
    driving::BeamProjector::setactive(e, st.beams);
    driving::ExtraLamp::onoff(e, st.lamps);
    controller->brakeInput = st.brake ? 1.f : 0.f;
    if (st.horn)
      horn->play();
    else
      horn->stop();
    e.runFrames(1);  // the controls of one step, then one record
    copy = send();
    ASSERT_TRUE(copy);
    // Both groups are compared in each step, so a beam left on is caught too: going from low to
    // high beams, the low ones must go out.
    EXPECT_EQ(beamsOn(*copy, Typeofp::frontLow) > 0, st.beams == Typeofp::frontLow);
    EXPECT_EQ(beamsOn(*copy, Typeofp::frontHigh) > 0, st.beams == Typeofp::frontHigh);
    int lamps = 0;
    // activeSelf adds 1 for a lamp that is switched on and 0 for one that is off, and a single lit
    // lamp is enough.
    for (auto* l : copy->getComponentsInChildren<driving::ExtraLamp>(true)) lamps += l->sceneObject().activeSelf();
    EXPECT_EQ(lamps > 0, st.lamps);
    EXPECT_EQ(brakeLit(*copy), st.brake);
    EXPECT_EQ(hornPlays(*copy), st.horn);
  }
}

}  // namespace
