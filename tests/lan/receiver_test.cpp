// The lobby's receiver: merged frames in, remote copies created, moved,
// dressed and destroyed, one map per relay slot.

#include "lan_fixture.h"
#include "physics/body.h"

namespace lan_test {
namespace {

// Feeds hand-built relay frames to the lobby and checks the copies it keeps in OnlineObjs, by slot
// and then by id. A test packs records into tables, merges the tables into a frame and hands it
// over, usually through receive(), which also runs one engine frame so that pending destruction is
// done before the checks. An applied frame states the whole room: a copy without a usable record
// in its slot's table goes away. Failures do not reach the caller as exceptions; the tests look
// for them in the engine console.
constexpr int32_t kBox = 0, kCar = 1, kPlain = 2;

class Receiver : public ::testing::Test, public LanFixture {
 protected:
  void receive(const Bytes& frame) {
    lobby->reciver(frame);
    engine->runFrames(1);  // destruction happens at the end of the frame
  }
  /// Copies in slots 0 and 3, so that a frame can be seen to clear them.
  void populate() {
    // Bit 1 alone makes the shortest whole record, the five-byte head. It is enough to create a
    // copy.
    Bytes rec = head(kPlain, 1);
    receive(merged({{0, table({{1, rec}, {2, rec}})}, {3, table({{1, rec}})}}));
    ASSERT_EQ(copies(), 3u);
  }
  // Callers pass a fragment such as "reciver: ". The tests that expect a line clear the console
  // first, so that an older one cannot match.
  bool logged(const std::string& line) { return engine->console().contains(line); }
};

TEST_F(Receiver, FramesThatEndEveryCopy) {
  struct Case {
    const char* why;
    Bytes frame;
  };
  // An empty table takes 24 bytes: 480 zero bytes are 20 tables, 23 bytes fall one short of a
  // table, and 24 are slot 0 alone.
  const Case cases[] = {
      {"20 empty tables: every participant left", Bytes(480, 0)},
      {"the relay's end payload [0]: the host left", Bytes{0}},
      {"a frame shorter than one table", Bytes(23, 0)},
      {"fewer tables than slot 3 needs: slot 0 empty, slot 3 not sent", Bytes(24, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    populate();
    // Taken before the frame, because the emptied maps no longer lead to the objects. A Ref reads
    // as false once its object is destroyed.
    std::vector<engine::Ref<engine::SceneObject>> before;
    for (auto& m : lobby->OnlineObjs)
      for (auto& [id, o] : m) before.push_back(o);
    receive(c.frame);
    EXPECT_EQ(copies(), 0u);
    for (auto& o : before) EXPECT_FALSE(o) << "a copy outlived its record";
    EXPECT_TRUE(lobby->up());
  }
}

TEST_F(Receiver, SlotsKeepTheSameIdApartAndTableOrderIsTheSlot) {
  // Both slots use id 7 with different positions, so a mix-up between slots shows in the
  // coordinates as well as in the pointers.
  Bytes a = head(kPlain, 1 | 2), b = head(kPlain, 1 | 2);
  putVec(a, 1, 2, 3);
  putVec(b, -4, 5, -6);
  receive(merged({{2, table({{7, a}})}, {5, table({{7, b}})}}));
  ASSERT_EQ(lobby->OnlineObjs[2].count(7), 1u);
  ASSERT_EQ(lobby->OnlineObjs[5].count(7), 1u);
  auto* two = lobby->OnlineObjs[2][7].get();
  auto* five = lobby->OnlineObjs[5][7].get();
  ASSERT_TRUE(two && five);
  EXPECT_NE(two, five);
  EXPECT_EQ(two->node().position(), engine::Vec3(1, 2, 3));
  EXPECT_EQ(five->node().position(), engine::Vec3(-4, 5, -6));
  // Slot 5 alone goes: its table is now empty.
  receive(merged({{2, table({{7, a}})}}));
  EXPECT_EQ(lobby->OnlineObjs[2].size(), 1u);
  EXPECT_TRUE(lobby->OnlineObjs[5].empty());
}

TEST_F(Receiver, EntriesOfOtherKindsAreIgnoredAndKeepNothingAlive) {
  populate();  // slot 0 holds ids 1 and 2
  // An entry counts when its key is an integer and its value is bytes; each one here breaks one
  // half of that. Ids 1 and 2 already have copies, which would survive if the entry counted, and
  // id 3 would appear as a new one.
  BinDict t;
  t.addobj(table::Item("1"), table::Item(head(kPlain, 1)), false);  // text key
  t.addobj(table::Item(int32_t{2}), table::Item("not bytes"), false);
  t.addobj(table::Item(int32_t{3}), table::Item(int32_t{5}), false);
  receive(merged({{0, t}}));
  EXPECT_TRUE(lobby->OnlineObjs[0].empty()) << "an ignored entry made or kept a copy";
}

TEST_F(Receiver, FiveByteRecordsShowOrHideAndChangeNothingElse) {
  Bytes placed = head(kPlain, 1 | 2);
  putVec(placed, 3, 0, 9);
  receive(merged({{1, table({{4, placed}})}}));
  // Held outside the map, so that a receiver which destroyed the copy and made another would turn
  // this reference false.
  auto copy = lobby->OnlineObjs[1][4];
  ASSERT_TRUE(copy);
  // The copy starts shown, so the sequence hides it, shows it and hides it again.
  for (uint8_t flags : {0, 1, 0}) {
    SCOPED_TRACE(int(flags));
    receive(merged({{1, table({{4, head(kPlain, flags)}})}}));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->activeSelf(), flags == 1);
    EXPECT_EQ(copy->node().position(), engine::Vec3(3, 0, 9));
  }
}

TEST_F(Receiver, RotationIsNormalisedAndVelocitiesReachThePhysicsBody) {
  Bytes rec = head(kBox, 1 | 8 | 16);
  putVec(rec, 2, 2, 2);
  putVec(rec, 3, 0, 0);
  putVec(rec, 0, 1, 0);
  // Handed to the lobby without running an engine frame, so no physics step can change the
  // velocities before they are compared.
  lobby->reciver(merged({{0, table({{1, rec}})}}));
  auto* o = lobby->OnlineObjs[0][1].get();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->node().localScale, engine::Vec3(2, 2, 2));
  auto* body = o->getComponent<physics::PhysicsBody>();
  ASSERT_TRUE(body);
  EXPECT_NEAR(glm::length(body->velocity() - engine::Vec3(3, 0, 0)), 0, 1e-4) << "applied as received";
  EXPECT_NEAR(glm::length(body->angularVelocity() - engine::Vec3(0, 1, 0)), 0, 1e-4);
  // A half turn written unnormalised (length 0.5) arrives as a unit rotation.
  Bytes turned = head(kBox, 1 | 4);
  putRot(turned, 0, 0.5f, 0, 0);
  receive(merged({{0, table({{1, turned}})}}));
  engine::Quat q = o->node().rotation();
  // A quaternion and its negative are the same rotation, so the sign of y does not matter.
  EXPECT_NEAR(std::abs(q.y), 1.0f, 1e-3f);
}

TEST_F(Receiver, ACarSectionOnACopyWithoutTheCarComponentIsNotRead) {
  // Bits 1 and 5 on a plain copy: the position is applied, the rest of the
  // bytes (not even a whole car section) are never looked at.
  Bytes rec = head(kPlain, 1 | 2 | 32);
  putVec(rec, 5, 6, 7);
  rec.push_back(0xFF);
  receive(merged({{0, table({{1, rec}})}}));
  auto* o = lobby->OnlineObjs[0][1].get();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->node().position(), engine::Vec3(5, 6, 7));
  EXPECT_FALSE(logged("reciver:"));
  EXPECT_EQ(remoteCars(), 0u);
}

TEST_F(Receiver, AFailureStopsTheFrameWhereItHappens) {
  struct Case {
    const char* why;
    Bytes bad;
  };
  Bytes shortPos = head(kPlain, 1 | 2);
  shortPos.resize(10);
  const Case cases[] = {
      {"a kind outside the templates", head(9, 1)},
      {"a negative kind", head(-1, 1)},
      {"a record too short for its flags", shortPos},
      {"velocities for a copy without a physics body",
       [] {
         Bytes b = head(kPlain, 1 | 16);
         b.resize(5 + 24);
         return b;
       }()},
      {"a record of four bytes", Bytes{2, 0, 0, 0}},
      {"a position that is no number",
       [] {
         Bytes b = head(kBox, 1 | 2);
         putVec(b, std::numeric_limits<float>::quiet_NaN(), 0, 0);
         return b;
       }()},
      {"a velocity that is no number",
       [] {
         Bytes b = head(kBox, 1 | 16);
         putVec(b, 0, std::numeric_limits<float>::infinity(), 0);
         putVec(b, 0, 0, 0);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    populate();
    engine->console().clear();
    // Slot 0 is applied up to the bad entry; slot 4 and the clean-up after it are not.
    receive(merged({{0, table({{1, head(kPlain, 1)}, {9, c.bad}})}, {4, table({{1, head(kPlain, 1)}})}}));
    EXPECT_TRUE(logged("reciver: ")) << "the failure goes to the console";
    EXPECT_EQ(lobby->OnlineObjs[4].size(), 0u) << "a table after the failure was applied";
    EXPECT_EQ(lobby->OnlineObjs[3].size(), 1u) << "the frame's clean-up ran after a failure";
    if (auto it = lobby->OnlineObjs[0].find(9); it != lobby->OnlineObjs[0].end() && it->second.get()) {
      const engine::Vec3 p = it->second->node().position();
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << "a peer's NaN reached a copy";
      if (auto* body = it->second->getComponent<physics::PhysicsBody>()) {
        EXPECT_TRUE(std::isfinite(body->velocity().y)) << "a peer's infinity reached the physics";
      }
    }
    receive(Bytes{0});
  }
}

// More tables than relay slots is not a merged frame: it is refused whole,
// before any table is applied (the note at Lobby::reciver says why).
TEST_F(Receiver, AFrameOfMoreThanTwentyTablesIsRefusedBeforeAnyOfItIsApplied) {
  populate();
  engine->console().clear();
  receive(merged({{0, table({{5, head(kPlain, 1)}})}}, 21));
  EXPECT_TRUE(logged("reciver: a frame of 21 tables"));
  EXPECT_EQ(lobby->OnlineObjs[0].count(5), 0u) << "the first table was applied";
  EXPECT_EQ(lobby->OnlineObjs[0].size(), 2u) << "slot 0 keeps what it showed";
  EXPECT_EQ(lobby->OnlineObjs[3].size(), 1u) << "a refused frame clears nothing";
}

TEST_F(Receiver, PerFrameDiagnosticsAreDebugLinesAndARepeatedFaultIsSaidOnceWithACount) {
  // Off by default: a frame says nothing.
  engine->console().clear();
  receive(merged({{0, table({{1, head(kPlain, 1)}})}}, 20));
  EXPECT_EQ(engine->console().size(), 0u) << engine->console().lines().front();
  // Asked for (the debug.console setting): each kind and the number of tables.
  engine->console().setDebug(true);
  receive(merged({{0, table({{1, head(kPlain, 1)}})}}, 20));
  EXPECT_TRUE(logged(std::to_string(kPlain)));
  EXPECT_TRUE(logged("20"));
  engine->console().setDebug(false);
  // A peer sending a kind this game has no template for, 60 frames a second
  // for two seconds: one line, then once the window has passed its count.
  engine->console().clear();
  const Bytes frame = merged({{4, table({{1, head(99, 1)}})}});
  for (int i = 0; i < 120; ++i) receive(frame);
  auto count = [&](const std::string& text) {
    int n = 0;
    for (const auto& l : engine->console().lines()) n += l.find(text) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("kind 99 has no template"), 1);
  engine->runSeconds(engine::Console::kRepeatWindow + 1.5);
  EXPECT_EQ(count("kind 99 has no template"), 2);
  EXPECT_TRUE(logged("reciver: kind 99 has no template (119 more times)")) << engine->console().lines().back();
}

TEST_F(Receiver, CarsAreDressedOnceFromTheirFirstRecord) {
  auto dress = [](uint8_t wheel) { return carRecord(kCar, 1 | 32, carSection({wheel, 1, 1, 2, 1}, {0})); };
  receive(merged({{0, table({{1, dress(2)}})}}));
  auto* carObj = lobby->OnlineObjs[0][1].get();
  ASSERT_TRUE(carObj);
  EXPECT_EQ(carObj->tag, "RemoteCar");
  EXPECT_EQ(carObj->getComponent<lan::ReplicatedObject>(), nullptr) << "a copy must not publish itself";
  auto wheelName = [&] { return carObj->node().find("M/W0")->child(0)->sceneObject().name(); };
  EXPECT_EQ(wheelName(), "V2");
  EXPECT_EQ(carObj->node().find("M/E")->child(0)->sceneObject().name(), "V2");  // Egzoz: byte 3
  receive(merged({{0, table({{1, dress(0)}})}}));
  EXPECT_EQ(wheelName(), "V2") << "a later record re-dressed the car";
  // Wheel poses follow every record.
  EXPECT_EQ(carObj->node().find("M/W3")->child(0)->position(), engine::Vec3(0, 3, 0));
}

TEST_F(Receiver, APartTheCopyDoesNotHaveIsSaidByNameAndALaterRecordDressesTheCar) {
  auto dress = [](uint8_t wheel) { return carRecord(kCar, 1 | 32, carSection({wheel, 1, 1, 2, 1}, {0})); };
  receive(merged({{0, table({{1, dress(200)}})}}));
  auto* carObj = lobby->OnlineObjs[0][1].get();
  ASSERT_TRUE(carObj);
  EXPECT_TRUE(logged("A remote car's parts (")) << "a peer's bad part went unsaid";
  EXPECT_TRUE(logged("variant 200"));
  EXPECT_FALSE(carObj->getComponent<car::CarParts>()->init);
  receive(merged({{0, table({{1, dress(1)}})}}));
  EXPECT_TRUE(carObj->getComponent<car::CarParts>()->init);
  EXPECT_EQ(carObj->node().find("M/W0")->child(0)->sceneObject().name(), "V1");
}

TEST_F(Receiver, LightWordsHold31LightsEach) {
  lobby->basesGs.push_back(engine->assets().templ(carWithLights(33)));
  const int32_t kind = static_cast<int32_t>(lobby->basesGs.size()) - 1;
  // Lights 0, 30 (the last of word 0) and 32 (bit 1 of word 1) on; bit 31 of
  // word 0 set as well, which belongs to no light.
  const Bytes rec = carRecord(kind, 1 | 32, carSection({0, 0, 0, 0, 0}, {1u | (1u << 30) | (1u << 31), 1u << 1}));
  receive(merged({{0, table({{1, rec}})}}));
  auto* carObj = lobby->OnlineObjs[0][1].get();
  ASSERT_TRUE(carObj);
  auto& lights = carObj->getComponent<car::CarParts>()->_lensFlare;
  ASSERT_EQ(lights.size(), 33u);
  for (int j = 0; j < 33; ++j) {
    SCOPED_TRACE(j);
    bool on = j == 0 || j == 30 || j == 32;
    EXPECT_EQ(lights[static_cast<size_t>(j)]->intensity, on ? 1.0f : 0.0f);
    auto* flare = lights[static_cast<size_t>(j)]->getComponent<engine::LensFlare>();
    ASSERT_TRUE(flare);
    EXPECT_EQ(flare->brightness > 0, on);
  }
}

TEST_F(Receiver, AShortCarSectionEndsOnlyThatCarSection) {
  Bytes broken = head(kCar, 1 | 32);
  // Unlike the failures that stop a whole frame, a car section cut short is dropped quietly: entry
  // 2 is still applied and nothing is logged.
  broken.resize(5 + 30);  // the part bytes and a little more
  Bytes after = head(kPlain, 1);
  receive(merged({{0, table({{1, broken}, {2, after}})}}));
  EXPECT_EQ(lobby->OnlineObjs[0].size(), 2u) << "the entry after a broken car section was not applied";
  EXPECT_FALSE(logged("reciver:"));
}

}  // namespace
}  // namespace lan_test
