// The online driving scene against a fake room service: the other players'
// cars follow a scripted sequence of answers.

#include <gtest/gtest.h>

#include "driving/race_together.h"
#include "driving/races.h"
#include "driving/replay.h"
#include "engine/render.h"
#include "engine/settings_store.h"
#include "online/online_menu.h"
#include "online_fixture.h"
#include "physics/body.h"
#include "vehicle/car_controller.h"

namespace {

using engine::Vec3;
using online_test::answer;
using online_test::Description;
using online_test::entry;
using online_test::state;
using testsupport::FakeAnswer;
using namespace std::chrono_literals;

// Adds the usual way into a room to the shared fixture. Tests set the answer to /update
// themselves, mostly before join(), because exchanges start as soon as the car is announced.
class OnlineDrivingTest : public online_test::OnlineFixture, public ::testing::Test {
 protected:
  /// Loads the scene and joins: seat 0, announced.
  void join() {
    // The answer is the seat and its pass, split by a colon: seat 0 with pass 4242. The chat test
    // finds both again in the request headers.
    service.answer("/room", {200, "0:4242"});
    service.answer("/who", {200, "ok"});
    load();
    manager().Ajoin = true;
    // The instance is checked first, so api() is not asked for before the room client exists.
    ASSERT_TRUE(until([&] { return online::RoomClient::instance(*engine) && api().hasinstance; }));
  }
  // Null while the slot has no car. Fetch it again after running frames, since a new description
  // replaces the object.
  engine::SceneObject* slot(int i) { return manager().games[static_cast<std::size_t>(i)].get(); }
};

// Looks up the car's Body child by path and reads its first shared material. A missing body,
// renderer or material gives -1 in each channel, which no colour expected here equals.
engine::Color bodyColourOf(engine::SceneObject& car) {
  engine::SceneObject* body = car.scene().find(car.path() + "/Body");
  auto* r = body ? body->getComponent<engine::MeshRenderer>() : nullptr;
  return r && !r->sharedMaterials.empty() ? r->sharedMaterials[0]->color : engine::Color{-1, -1, -1, -1};
}

// Plays one row per answer against slot 3 and checks the slot after each. The rows build on one
// another: whether a car is rebuilt or kept depends on the row before.
TEST_F(OnlineDrivingTest, SlotsFollowTheAnswersOfTheService) {
  Description pickup{.car = 1, .body = {0.2f, 0.4f, 0.6f, 1}, .parts = {1, 0, 1, 2, 1, 1, 1, 1, 2, 1}};
  Description coupe{.car = 2, .body = {0.9f, 0.1f, 0.1f, 1}};
  // What one answer should leave in slot 3. The position is compared only when the car is shown,
  // so the hidden rows leave it at its default.
  struct Row {
    const char* why;
    std::string update;  // the service's answer
    bool car;            // slot 3 holds a car
    bool shown;          // ... that is active
    bool sameCar;        // ... the one of the row before
    std::int32_t carId;
    Vec3 at;
  };
  const Row rows[] = {
      {"a description and a state spawn the car dressed, where the state puts it",
       answer({{3, entry(5, pickup.bytes(), state({20, 0.5f, -150}))}}),
       true,
       true,
       false,
       1,
       {20, 0.5f, -150}},
      {"no state hides the car", answer({{3, entry(5)}}), true, false, true, 1, {}},
      {"a later state shows it again, not rebuilt",
       answer({{3, entry(5, {}, state({26, 0.5f, -150}))}}),
       true,
       true,
       true,
       1,
       {26, 0.5f, -150}},
      {"a new description rebuilds it in one step",
       answer({{3, entry(6, coupe.bytes(), state({30, 0.5f, -140}))}}),
       true,
       true,
       false,
       2,
       {30, 0.5f, -140}},
      {"a seat of value 0 with neither description nor state hides the car and keeps its description",
       answer({}),
       true,
       false,
       true,
       2,
       {}},
      {"a later state brings the same car back",
       answer({{3, entry(6, {}, state({34, 0.5f, -140}))}}),
       true,
       true,
       true,
       2,
       {34, 0.5f, -140}},
  };
  std::vector<FakeAnswer> sequence;
  // The 40 ms delay on each answer gives the checks of one row time to run before the next answer
  // is applied.
  for (const Row& r : rows) sequence.push_back({200, r.update, 40ms});
  service.script("/update", sequence);
  // Once the script has run out, the last row's answer is repeated, so further exchanges leave the
  // slot as that row expects it.
  service.answer("/update", {200, rows[std::size(rows) - 1].update, 40ms});
  join();

  std::int32_t lastId = -1;
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    const Row& r = rows[k];
    SCOPED_TRACE(r.why);
    // Answer k is applied at the step that starts request k + 2.
    ASSERT_TRUE(requests("/update", k + 2));
    // For example, row 0 is checked once the second request has gone out, and row 5 at the
    // seventh.
    engine::SceneObject* car = slot(3);
    ASSERT_EQ(car != nullptr, r.car);
    for (int other : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(slot(other), nullptr) << "slot " << other;
    // The slot keeps its car id while the car is hidden, which is why the two hidden rows still
    // expect 1 and 2.
    EXPECT_EQ(online().slotCar(3), r.carId);
    if (!car) {
      EXPECT_EQ(remoteCars(), 0u);
      continue;
    }
    EXPECT_EQ(car->tag, "RemoteCar");
    EXPECT_EQ(car->name(), "RemoteCar3");
    EXPECT_EQ(car->activeSelf(), r.shown);
    // remoteCars() leaves hidden cars out: a slot can hold a car while the count is 0.
    EXPECT_EQ(remoteCars(), r.shown ? 1u : 0u);
    // A rebuilt car is a new object with a new id. Row 3 must therefore differ from row 2, while
    // rows 4 and 5 must keep the id of row 3.
    EXPECT_EQ(car->id() == lastId, r.sameCar);
    lastId = car->id();
    EXPECT_EQ(car->getComponent<vehicle::CarController>(), nullptr) << "a puppet has no driving of its own";
    if (r.shown) {
      const Vec3 p = car->node().position();
      EXPECT_NEAR(p.x, r.at.x, 0.05);
      EXPECT_NEAR(p.y, r.at.y, 0.05);
      EXPECT_NEAR(p.z, r.at.z, 0.05);
    }
  }
  // The line was logged when row 0 spawned the car. It lists the colours and all ten parts in the
  // order of the description, so a shifted field would show.
  EXPECT_TRUE(
      engine->console().contains("RemoteCar3: Pickup, body 0.20,0.40,0.60,1.00, glass 1.00,1.00,1.00,1.00, "
                                 "parts 1 0 1 2 1 1 1 1 2 1"));
  // Leaving the room frees it.
  online().Leave();
  // No frame runs between Leave and these checks: the slot has to be empty as soon as the call
  // returns.
  EXPECT_EQ(slot(3), nullptr);
  EXPECT_EQ(online().slotCar(3), -1);
}

TEST_F(OnlineDrivingTest, TheSpawnedCarIsDressedFromTheDescription) {
  Description d{.car = 1, .body = {0.2f, 0.4f, 0.6f, 1}, .glass = {0.1f, 0.1f, 0.1f, 0.5f}};
  service.answer("/update", {200, answer({{3, entry(5, d.bytes(), state({20, 0.5f, -150}))}})});
  join();
  // The spawn takes an exchange and some frames after joining, so the test waits for the object
  // before it takes a reference to it.
  ASSERT_TRUE(until([&] { return slot(3) != nullptr; }));
  engine::SceneObject& car = *slot(3);
  const engine::Color body = bodyColourOf(car);
  EXPECT_FLOAT_EQ(body.r, 0.2f);
  EXPECT_FLOAT_EQ(body.g, 0.4f);
  EXPECT_FLOAT_EQ(body.b, 0.6f);
  EXPECT_NE(car.getComponent<car::CarShopInfo>(), nullptr);
  EXPECT_EQ(car.getComponent<car::CarShopInfo>()->Name, "Pickup");
  // The player's own car keeps its paint: the puppet's is a copy.
  engine::SceneObject& own = manager().instancet->sceneObject();
  EXPECT_NE(bodyColourOf(own).r, 0.2f);
}

TEST_F(OnlineDrivingTest, BadDescriptionsAndStatesAreTakenAtTheNearestValidValueOrIgnored) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each bad value has its own expected outcome below: car 9 becomes 4, green 2 becomes 1, blue -1
  // becomes 0, the second part 7 becomes 2 and the ninth part -5 becomes 0.
  Description wild{.car = 9, .body = {nan, 2, -1, 1}, .parts = {-1, 7, 0, 0, 0, 0, 0, 0, -5, 0}};
  // 75 bytes is one short of the least a description needs; the 143-byte state for slot 4 is
  // likewise one short of a full 144.
  Description cut{.car = 0, .size = 75};
  service.answer("/update", {200, answer({{1, entry(5, wild.bytes(), state({10, 0.5f, -150}))},
                                          {2, entry(5, cut.bytes(), state({12, 0.5f, -150}))},
                                          {4, entry(5, Description{}.bytes(), state({14, 0.5f, -150}, {}, 143))}})});
  join();
  // With the third request out, the first answer has been applied, so a slot that is empty now was
  // refused and is not merely late.
  ASSERT_TRUE(requests("/update", 3));
  // A car id past the list is its last car; parts past a kind's list its last variant.
  ASSERT_NE(slot(1), nullptr);
  EXPECT_EQ(online().slotCar(1), 4);
  EXPECT_TRUE(engine->console().contains(
      "RemoteCar1: the car description had values the car does not offer: car id 9->4 body red nan->"));
  EXPECT_TRUE(engine->console().contains("Farman 7->2"));
  EXPECT_TRUE(engine->console().contains("Wheel -5->0"));
  const engine::Color body = bodyColourOf(*slot(1));
  // NaN has no nearest valid value, so the test only asks that red became a finite number.
  EXPECT_TRUE(std::isfinite(body.r));
  EXPECT_FLOAT_EQ(body.g, 1);
  EXPECT_FLOAT_EQ(body.b, 0);
  // A description one byte short builds nothing.
  EXPECT_EQ(slot(2), nullptr);
  EXPECT_TRUE(engine->console().contains("RemoteCar2: a car description of 75 bytes is too short"));
  // A state one byte short leaves the car where it was built, at the start.
  ASSERT_NE(slot(4), nullptr);
  const Vec3 start = manager().StartPosition->node().position();
  EXPECT_NEAR(slot(4)->node().position().z, start.z, 1.0);
}

// A refused announcement must stop the client before its first exchange. The refusal comes as the
// body X under status 200, so the status alone does not tell it from an accepted one.
TEST_F(OnlineDrivingTest, NothingIsExchangedBeforeTheCarIsAnnounced) {
  service.answer("/room", {200, "0:4242"});
  service.answer("/who", {200, "X"});
  service.answer("/update", {200, answer({})});
  load();
  manager().Ajoin = true;
  ASSERT_TRUE(requests("/who", 1));
  // The announcement is the player's description: its whole 256-byte block.
  auto* co = dynamic_cast<online::CarOnline*>(manager().co.get());
  ASSERT_NE(co, nullptr);
  const online_test::Bytes who = co->who();
  ASSERT_EQ(who.size(), 256u);
  // who() has to hand out the same bytes as the manager's stream, and the loop below checks that
  // these bytes were the request body.
  EXPECT_EQ(who, manager().stream.buffer());
  // The wait for a /who request above makes sure that this loop has at least one body to compare.
  for (const auto& r : service.requests()) {
    if (r.path == "/who") {
      EXPECT_EQ(r.body, std::string(who.begin(), who.end()));
    }
  }
  // Gives a wrongly started exchange time to show; a check made at once would pass even if one
  // were about to go out.
  engine->runSeconds(0.3);
  EXPECT_FALSE(api().hasinstance);
  EXPECT_EQ(service.count("/update"), 0u);
  EXPECT_EQ(engine->scene().findObjectOfType<online::OnlineMenu>()->status(),
            "The room service refused this player's car in room 0");
}

TEST_F(OnlineDrivingTest, JoiningWhileARequestRunsJoinsTheRoomAgainAndEmptiesTheSlots) {
  service.answer("/update", {200, answer({{3, entry(5, Description{}.bytes(), state({20, 0.5f, -150}))}})});
  join();
  ASSERT_TRUE(until([&] { return slot(3) != nullptr; }));
  // The next exchange hangs; Join meanwhile.
  service.answer("/update", {200, answer({}), 300ms});
  // Counted after the slow answer is set, so request updates + 1 starts under it and is still
  // waiting for its answer when Join is called.
  const std::size_t updates = service.count("/update");
  ASSERT_TRUE(requests("/update", updates + 1));
  // Join drops both flags before it returns, while the old request is still running. The second
  // /room request follows in later frames.
  manager().Join();
  EXPECT_FALSE(api().hasjoined);
  EXPECT_FALSE(api().hasinstance);
  ASSERT_TRUE(requests("/room", 2));
  // The stored descriptions go with the old seat. If they stayed, the old room's car could be
  // built again in the new one.
  for (const auto& r : api().result) EXPECT_FALSE(r.who.has_value());
  // The car itself goes some frames after its data, hence a wait here and not a direct check.
  ASSERT_TRUE(until([&] { return slot(3) == nullptr; })) << "the emptied slot loses its car";
}

TEST_F(OnlineDrivingTest, ALostSeatIsJoinedAgainOnceAndSaysSo) {
  // One exchange goes through, then the seat is gone. That first success matters, because only a
  // seat that has worked is joined again.
  service.script("/update", {{200, answer({})}, {403, "not seated"}});
  service.answer("/update", {200, answer({})});
  join();
  ASSERT_TRUE(requests("/room", 2));
  EXPECT_TRUE(engine->console().contains("Lost the seat in room 0; joining again"));
  // Two requests used up the script, so a count of 4 means two more were sent from the new seat.
  ASSERT_TRUE(until([&] { return service.count("/update") >= 4; })) << "exchanges go on in the new seat";

  // A seat that goes again before any exchange went through is not chased for ever.
  service.answer("/update", {403, "not seated"});
  // The second seat had working exchanges, so losing it still earns a third join. The third seat
  // is refused from its first exchange on, and there the client gives up.
  ASSERT_TRUE(requests("/room", 3));
  ASSERT_TRUE(until([&] { return engine->console().contains("again; press Join to try again"); }));
  const std::size_t updates = service.count("/update");
  engine->runSeconds(0.3);
  // The three are the first join and one after each lost seat that had worked. Neither count may
  // grow during the 0.3 s.
  EXPECT_EQ(service.count("/room"), 3u);
  EXPECT_EQ(service.count("/update"), updates);
}

// Each case loads the scene afresh and joins through the menu. The expected text is a fragment,
// matched anywhere in the status.
TEST_F(OnlineDrivingTest, TheMenuSaysWhyJoiningFailed) {
  struct Case {
    const char* why;
    FakeAnswer room;
    const char* says;
  };
  // The third answer has status 200 but no colon between seat and pass, so it fails in the reading
  // and not by its status.
  const Case cases[] = {
      {"the room is full", {409, "room is full"}, "Room 7 is full"},
      {"the service is down", {503, "storage unavailable"}, "is unavailable (503: storage unavailable)"},
      {"a seat the game cannot read", {200, "12"}, "sent a seat the game cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    service.answer("/room", c.room);
    load();
    auto* menu = engine->scene().findObjectOfType<online::OnlineMenu>();
    ASSERT_NE(menu, nullptr);
    // The room number goes into the ROOM preference, and the full-room message has to name that
    // same room 7.
    menu->SetRoom(7);
    EXPECT_EQ(engine->prefs().getInt("ROOM", 0), 7);
    menu->Join();
    ASSERT_TRUE(until([&] { return api().t.isCompleted(); }));
    // The task is complete, but the menu needs a frame to take up the outcome and write its
    // status.
    engine->frame();
    EXPECT_NE(menu->status().find(c.says), std::string::npos) << menu->status();
    EXPECT_EQ(engine->scene().find("Canvas/Online/Status")->getComponent<engine::Text>()->text, menu->status());
  }
}

TEST_F(OnlineDrivingTest, AServiceThatCannotBeReachedIsNamed) {
  // Set before load(), so the very first join already goes to an address where nothing answers.
  useService("http://127.0.0.1:1", 300);
  load();
  manager().Ajoin = true;
  ASSERT_TRUE(until([&] { return !api().problem.empty(); }));
  EXPECT_NE(api().problem.find("Cannot reach the room service at http://127.0.0.1:1"), std::string::npos)
      << api().problem;
}

TEST_F(OnlineDrivingTest, TheMenuListsThePlayersBySlotAndLeaving) {
  service.answer("/update", {200, answer({{3, entry(5, Description{.car = 2}.bytes(), state({20, 0.5f, -150}))}})});
  join();
  ASSERT_TRUE(until([&] { return slot(3) != nullptr; }));
  engine->frame();
  // Finds the element anew on each call, so the waits below read the current text and not a copy
  // from an earlier frame.
  auto text = [&](const std::string& path) { return engine->scene().find(path)->getComponent<engine::Text>()->text; };
  // The player's own row comes from the seat in the /room answer, slot 3 from the description
  // received (car 2 is the Coupe), and a slot without a car reads free.
  EXPECT_EQ(text("Canvas/Online/Players/Slot0"), "Slot 0: Sedan (you)");
  EXPECT_EQ(text("Canvas/Online/Players/Slot3"), "Slot 3: Coupe");
  EXPECT_EQ(text("Canvas/Online/Players/Slot5"), "Slot 5: free");
  EXPECT_EQ(text("Canvas/Online/Status"), "In room 0 as player 0");
  EXPECT_EQ(text("Canvas/Online/Service"), "Room service: " + service.url());

  // The service stops answering: the panel says so, the other car stays where it was.
  service.answer("/update", {503, "storage unavailable"});
  ASSERT_TRUE(until([&] { return text("Canvas/Online/Status").find("not answering") != std::string::npos; }));
  EXPECT_EQ(text("Canvas/Online/Status"), "In room 0 as player 0 (the room service is not answering)");
  // A failed exchange is not an empty one: an answer without a state hides the car, but a 503
  // leaves the slot untouched.
  EXPECT_NE(slot(3), nullptr);

  engine->scene().findObjectOfType<online::OnlineMenu>()->Leave();
  EXPECT_EQ(slot(3), nullptr);
  EXPECT_EQ(remoteCars(), 0u);
  const std::size_t updates = service.count("/update");
  engine->runSeconds(0.3);
  // Leave cannot take back a request that is already out, so one more than the count taken after
  // it is allowed.
  EXPECT_LE(service.count("/update"), updates + 1) << "at most the exchange already under way";
  EXPECT_EQ(text("Canvas/Online/Players/Slot3"), "Slot 3: free");
}

}  // namespace

namespace {

// A race finished while seated in a room goes to the room's leaderboard (in
// place of one exchange), and the result panel says where the time stands.
TEST_F(OnlineDrivingTest, ARaceFinishedInARoomGoesToTheLeaderboardAndTheResultSaysWhereItStands) {
  service.answer("/update", {200, answer({})});
  // The first answer goes to the posted time, the second to the read that follows. Its rank line
  // and two entries become "place 2 of 2", and 16000 ms becomes 16.00 s.
  service.script("/leaderboard", {{200, "best"}, {200, "rank 2 17240\n16000 Ann\n17240 Player\n"}});
  join();
  ASSERT_TRUE(requests("/update", 1));
  auto* races = engine->scene().findObjectOfType<driving::CheckpointRaces>();
  ASSERT_NE(races, nullptr);
  races->offer(0);
  races->accept();
  ASSERT_TRUE(engine->runUntil([&] { return races->state() == driving::CheckpointRaces::State::Running; }, 10));
  auto* car = engine->scene().findWithTag("CarPlayer")->getComponent<vehicle::CarController>();
  const auto& route = *races->route();
  // Sets the car down at each gate in turn, 0.3 above it and with its heading unchanged. The next
  // move waits until the gate counts as passed: for n = 0 until gatesPassed() is 1. Moving on
  // sooner could skip a gate and leave the race unfinished.
  for (size_t n = 0; n < route.gateCount(); ++n) {
    driving::ReplayKeyframe at;
    at.position = route.gate(n) + Vec3(0, 0.3f, 0);
    at.rotation = car->sceneObject().node().rotation();
    driving::placeAt(*car, at);
    ASSERT_TRUE(engine->runUntil([&] { return races->gatesPassed() > n; }, 5)) << "gate " << n;
  }
  ASSERT_EQ(races->state(), driving::CheckpointRaces::State::Finished);
  ASSERT_TRUE(until([&] { return races->ResultText->text.find("Room leaderboard") != std::string::npos; }))
      << races->ResultText->text;
  EXPECT_NE(races->ResultText->text.find("Room leaderboard: place 2 of 2 (fastest 16.00 s, Ann), your best there"),
            std::string::npos)
      << races->ResultText->text;
  // The service takes whole milliseconds as text. Rounding matters: 17.24 s held a hair too low
  // would be cut to 17239, where lround gives 17240.
  const auto ms = std::to_string(std::lround(races->lastTime() * 1000));
  bool posted = false;
  for (const auto& r : service.requests())
    if (r.path == "/leaderboard" && r.method == "POST") {
      posted = true;
      EXPECT_EQ(r.body, ms);
      EXPECT_EQ(r.headers.find("route")->second, route.key);
      EXPECT_EQ(r.headers.find("name")->second, "Player");
    }
  EXPECT_TRUE(posted);
  // The exchanges go on afterwards.
  const size_t updates = service.count("/update");
  // Asks for two more requests and not one, since the first could already have been on its way
  // when the count was taken.
  EXPECT_TRUE(requests("/update", updates + 2));
}

// A busy chat stays in its corner: however many lines, with a refusal and the
// line being written, it keeps clear of the chat button, the gear toggle, the
// instrument panel and the touch steering arrows (it once ran down over them).
TEST_F(OnlineDrivingTest, TheChatLinesKeepClearOfTheControlsAndTheInstrumentPanel) {
  service.answer("/update", {200, answer({})});
  join();
  // The touch controls come out at a touch, the chat button with them.
  engine->input().pointer({engine::PointerEvent::Kind::Down, {640, 300}, 1});
  // A frame between press and release lets the touch be seen while it is down; sent together, the
  // two events would reach the same frame.
  engine->runFrames(1);
  engine->input().pointer({engine::PointerEvent::Kind::Up, {640, 300}, 1});
  // The lines go straight into the client's list, with rising numbers and seat 3 as the sender, so
  // no chat traffic is needed to fill the corner.
  for (std::uint32_t i = 1; i <= 12; ++i) api().chatLines.push_back({i, 3, "line " + std::to_string(i)});
  struct Case {
    const char* what;
    bool problem, writing;
  };
  // The cases add up in this order. The line being written is opened only in the last one, because
  // pressing the button again would send it and not open it.
  for (const Case& c : {Case{"lines alone", false, false}, Case{"a refusal", true, false},
                        Case{"a refusal and a line being written", true, true}}) {
    SCOPED_TRACE(c.what);
    api().chatProblem = c.problem ? "Not sent: too many lines at once" : "";
    online::OnlineDriving& od = *manager().getComponent<online::OnlineDriving>();
    if (c.writing) od.chatButton();  // opens the line being written
    engine->runFrames(2);
    const auto& items = engine->ui().guiItems();
    ASSERT_FALSE(items.empty());
    // The text field is drawn last while a line is being written, so the kind of the last item
    // tells whether it is open.
    EXPECT_EQ(items.back().kind == engine::Ui::GuiItem::Kind::TextField, c.writing);
    // With a refusal the last item is no longer the newest chat line, so this check is for the
    // plain case only.
    if (!c.problem) {
      EXPECT_EQ(items.back().text, "Player 3: line 12") << "the newest line is shown";
    }
    std::vector<engine::UiElement*> controls;
    for (const char* path : {"ChatButton", "Canvas/Controls/Manual", "Canvas/Controls/SteerLeft",
                             "Canvas/Controls/SteerRight", "Canvas/Hud/InstrumentPanel"}) {
      engine::SceneObject* o = engine->scene().find(path);
      // A missing or hidden control would make the overlap check below pass without testing
      // anything.
      ASSERT_TRUE(o && o->activeInHierarchy()) << path;
      for (auto* el : o->getComponents<engine::UiElement>()) controls.push_back(el);
    }
    for (const auto& item : items)
      for (const engine::UiElement* el : controls) {
        const engine::Vec4 r = item.rect;  // x, y, width, height
        // Two rectangles are apart when one ends before the other begins, on either axis. Touching
        // edges count as apart: an item from x 10 with width 100 clears a control at x 110, but
        // not one at 109 if their heights overlap too.
        const bool apart =
            r.x + r.z <= el->x || el->x + el->width <= r.x || r.y + r.w <= el->y || el->y + el->height <= r.y;
        EXPECT_TRUE(apart) << "\"" << item.text << "\" over " << el->sceneObject().path();
      }
  }
}

TEST_F(OnlineDrivingTest, TheRoomsChatIsSaidAndReadWithTheSeatInPlaceOfAnExchange) {
  service.answer("/update", {200, answer({})});
  // Each line is a number, a seat and the text. The third has no numbers and must be dropped. The
  // literal is split after \x01 because the b, a and c of "back" would otherwise be read as more
  // hex digits.
  service.answer("/chat", {200,
                           "1 3 hi there\n2 5 \x01"
                           "back\nnot a line\n"});
  join();
  online::OnlineDriving& od = *manager().getComponent<online::OnlineDriving>();
  EXPECT_FALSE(od.say(std::string(201, 'x'))) << "an over-long line is not sent";
  EXPECT_TRUE(od.say("  hello  "));
  // The over-long line was refused locally, so one of the two requests is the POST of "hello" and
  // the other fetches the room's lines.
  ASSERT_TRUE(requests("/chat", 2)) << "the line said and a read";
  testsupport::FakeRequest said;
  for (const auto& r : service.requests())
    if (r.path == "/chat" && r.method == "POST") said = r;
  EXPECT_EQ(said.body, "hello");
  // Gives an empty string for a header that was not sent, so the comparison fails with a message
  // and no end iterator is read.
  auto header = [&](const char* name) {
    auto it = said.headers.find(name);
    return it == said.headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header("ROOMID"), "0");
  EXPECT_EQ(header("user"), "0");
  EXPECT_EQ(header("pass"), "4242");
  ASSERT_TRUE(until([&] { return api().chatLines.size() == 2; }));
  EXPECT_EQ(api().chatLines[0].user, 3);
  EXPECT_EQ(api().chatLines[0].text, "hi there");
  EXPECT_EQ(api().chatLines[1].text, "back") << "a control character went";
  // chatSeen follows the number at the start of the newest line read, here 2, and not the count of
  // lines received.
  EXPECT_EQ(api().chatSeen, 2u);
  // The service refuses a flood: the player reads why.
  service.answer("/chat", {429, "too many lines at once"});
  // True means only that the line was taken for sending. The service's refusal arrives later,
  // through chatProblem.
  EXPECT_TRUE(od.say("again"));
  ASSERT_TRUE(until([&] { return !api().chatProblem.empty(); }));
  // The three rows cover the ways a refusal is worded. Control characters go but printable ones
  // stay, so the escape sequence leaves "[2J" behind. A body of 5000 characters or an empty one is
  // replaced by the status code.
  EXPECT_EQ(api().chatProblem, "Not sent: too many lines at once");
  // What the service says is shown as a chat line is, or by its status.
  const struct {
    testsupport::FakeAnswer answer;
    const char* shown;
  } refusals[] = {
      {{400, "\x1b[2Jtoo\x07 long\n"}, "Not sent: [2Jtoo long"},
      {{429, std::string(5000, 'x')}, "Not sent: the room service refused it (429)"},
      {{400, ""}, "Not sent: the room service refused it (400)"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.shown);
    // Without this the text of the row before would end the wait below at once.
    api().chatProblem.clear();
    service.answer("/chat", r.answer);
    EXPECT_TRUE(od.say("again"));
    ASSERT_TRUE(until([&] { return !api().chatProblem.empty(); }));
    EXPECT_EQ(api().chatProblem, r.shown);
  }
}

// The settings a phone plays with: the touch controls on.
class TouchOn : public engine::SettingsStore {
 public:
  // Only the touch setting has a value; every other name reads as empty, and set() refuses all
  // changes, so the setting stays on for the whole test.
  [[nodiscard]] std::string get(const std::string& name) const override { return name == "controls.touch" ? "on" : ""; }
  bool set(const std::string&, const std::string&, std::string*) override { return false; }
  void resetKeys() override {}
};

// One button does two jobs, and its label tells which comes next: Chat opens the line, Send says
// it. The test follows the label around once and back.
TEST_F(OnlineDrivingTest, OnAPhoneTheChatsTouchButtonOpensTheChatAndSaysTheLine) {
  service.answer("/update", {200, answer({})});
  service.answer("/chat", {200, ""});
  // Without touch controls there is no button to press.
  join();
  // The button is in the scene from the start but inactive, so the test asks for its active flag
  // and not for its presence.
  ASSERT_TRUE(until([&] { return engine->scene().find("ChatButton") != nullptr; }));
  EXPECT_FALSE(engine->scene().find("ChatButton")->activeSelf());
  // The settings are swapped while the scene runs. The button has to follow in a later frame,
  // without a reload.
  engine->services().set<engine::SettingsStore>(std::make_shared<TouchOn>());
  ASSERT_TRUE(until([&] { return engine->scene().find("ChatButton")->activeSelf(); }));
  auto* button = engine->scene().find("ChatButton")->getComponent<engine::Button>();
  button->click();
  ASSERT_TRUE(until([&] { return button->label == "Send"; }));
  engine->ui().setTextInput("chat", "by touch");
  // Lets the typed text reach the chat line before the second click sends it.
  engine->runFrames(2);
  button->click();
  ASSERT_TRUE(until([&] {
    for (const auto& r : service.requests())
      if (r.path == "/chat" && r.method == "POST" && r.body == "by touch") return true;
    return false;
  })) << "the line typed is said";
  EXPECT_EQ(button->label, "Chat");
}

}  // namespace

namespace {

// A race together in an online room: another seat's "Race!" line in the room's
// chat starts the same route here, on this seat's place of the grid; this
// player's time goes back through the chat, and the results gather both.
TEST_F(OnlineDrivingTest, ARaceTogetherStartsFromTheRoomsChatAndItsTimesComeBackThroughIt) {
  service.answer("/update", {200, answer({})});
  service.answer("/leaderboard", {200, "kept"});
  service.script("/chat", {{200, "1 3 " + driving::startLine("Harbour Sprint", "harbour_sprint", 77) + "\n"}});
  join();
  auto* races = engine->scene().findObjectOfType<driving::CheckpointRaces>();
  auto* together = engine->scene().findObjectOfType<driving::RaceTogether>();
  ASSERT_NE(races, nullptr);
  ASSERT_NE(together, nullptr);
  ASSERT_TRUE(engine->runUntil([&] { return together->race() == 77; }, 10)) << "the line from seat 3 is read";
  ASSERT_TRUE(engine->runUntil([&] { return races->state() == driving::CheckpointRaces::State::Running; }, 10));
  // Seat 3's time arrives meanwhile; this player drives through the gates.
  service.answer("/chat", {200, "2 3 " + driving::timeLine("Harbour Sprint", 77, 21500) + "\n"});
  ASSERT_TRUE(until([&] { return api().chatSeen == 2; }));
  auto* car = engine->scene().findWithTag("CarPlayer")->getComponent<vehicle::CarController>();
  const auto& route = *races->route();
  // Visits the gates in order, waiting at each until it counts, so that the race really finishes
  // and has a time to send.
  for (size_t n = 0; n < route.gateCount(); ++n) {
    driving::ReplayKeyframe at;
    at.position = route.gate(n) + Vec3(0, 0.3f, 0);
    at.rotation = car->sceneObject().node().rotation();
    driving::placeAt(*car, at);
    ASSERT_TRUE(engine->runUntil([&] { return races->gatesPassed() > n; }, 5)) << "gate " << n;
  }
  ASSERT_EQ(races->state(), driving::CheckpointRaces::State::Finished);
  const std::string mine =
      driving::timeLine("Harbour Sprint", 77, static_cast<int32_t>(std::lround(races->lastTime() * 1000)));
  // The expected line is built with the same timeLine as seat 3's, from the time rounded to whole
  // milliseconds, and must match the posted body exactly.
  ASSERT_TRUE(until([&] {
    for (const auto& r : service.requests())
      if (r.path == "/chat" && r.method == "POST" && r.body == mine) return true;
    return false;
  })) << "this player's time goes to the room";
  // The service gives this player's own line back, as it gives every line.
  service.answer("/chat", {200, "3 0 " + mine + "\n"});
  ASSERT_TRUE(until([&] { return together->times().size() == 2; }))
      << together->Results->text << " / lines " << api().chatLines.size() << " seen " << api().chatSeen;
  // 21500 ms reads as 21.50 s. This player's own time differs from run to run, so only the name is
  // looked for in the next check.
  EXPECT_NE(together->Results->text.find("Player 3  21.50 s"), std::string::npos) << together->Results->text;
  EXPECT_NE(together->Results->text.find("Player 0"), std::string::npos) << together->Results->text;
}

}  // namespace
