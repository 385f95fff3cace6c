// Replicated objects: ids, the record's bytes, when they are published, and
// the way back through a receiver.

#include "lan_fixture.h"

namespace lan_test {
namespace {

// Objects built here publish themselves into the lobby's MainManger table under their objin. The
// tests compare the bytes found there, or returned by record(), with a layout worked out by hand.
class Replicated : public ::testing::Test, public LanFixture {
 protected:
  // Wakes the component only once basegobj and the send flags are set, because waking already
  // assigns objin and stores a first record: callers read entry() without running a frame.
  lan::ReplicatedObject& plain(bool pos = false, bool rot = false) {
    auto& o = engine->scene().createObject("Thing");
    o.setActive(false);  // fields first, then it wakes
    auto& r = o.addComponent<lan::ReplicatedObject>();
    r.basegobj = 2;
    r.sendpos = pos;
    r.sendrot = rot;
    o.setActive(true);
    return r;
  }
  Bytes entry(int32_t id) {
    auto v = lobby->MainManger[table::Item(id)];
    return BinDict::getbytes(v);
  }
};

TEST_F(Replicated, IdsRiseAcrossScenesAndAreNeverReused) {
  auto& a = plain();
  auto& b = plain();
  EXPECT_EQ(a.objin, 0);
  EXPECT_EQ(b.objin, 1);
  // destroy() takes effect at the end of a frame, so one frame runs before the third object asks
  // for an id. It gets 2, although 0 is free by then.
  engine->scene().destroy(a.sceneObject());
  engine->runFrames(1);
  EXPECT_EQ(plain().objin, 2);
}

TEST_F(Replicated, WithoutALobbyNothingIsPublished) {
  // Removed at once, so that the new component already finds no lobby when it wakes. One frame
  // later the component itself is gone, while its object stays.
  engine->scene().destroyImmediate(lobby->sceneObject());
  auto& o = engine->scene().createObject("Lonely");
  o.addComponent<lan::ReplicatedObject>();
  engine->runFrames(1);
  EXPECT_EQ(o.getComponent<lan::ReplicatedObject>(), nullptr);
}

TEST_F(Replicated, RecordBytes) {
  auto& none = plain();
  EXPECT_EQ(entry(none.objin), (Bytes{2, 0, 0, 0, 1})) << "no flags: kind and flags byte 1";
  // Flags 1 (active) and 4 (rotation) give 5. The rotation takes four 16-bit values: three equal
  // pairs for the zero x, y and z, then w.
  auto& turned = plain(false, true);
  EXPECT_EQ(entry(turned.objin), (Bytes{2, 0, 0, 0, 1 | 4, 0x7F, 0x80, 0x7F, 0x80, 0x7F, 0x80, 0xDE, 0xFF}))
      << "the identity rotation, times 0.999";
}

TEST_F(Replicated, CarRecordsHaveTheirLightWords) {
  struct Case {
    int lights;
    size_t words;
  };
  // A word holds 31 lights: 31 still fit in one, the 32nd opens a second, and a car without lights
  // sends one word all the same.
  for (Case c : {Case{0, 1}, Case{5, 1}, Case{31, 1}, Case{32, 2}}) {
    SCOPED_TRACE(c.lights);
    auto* tpl = engine->assets().templ(carWithLights(c.lights));
    auto& o = engine->scene().instantiate(*tpl);
    o.setActive(false);
    auto& r = o.addComponent<lan::ReplicatedObject>();
    r.sendpos = r.sendrot = r.sendrigidbody = r.isthatcar = true;
    o.setActive(true);
    auto* code = o.getComponent<car::CarParts>();
    code->activate(car::UpgradingType::Wheeel, 0);  // fills the wheels
    if (c.lights == 32) r._lensFlare.back()->intensity = 1, r._lensFlare[0]->intensity = 0;
    Bytes rec = r.record();
    // 1 active + 2 position + 4 rotation + 16 velocities + 32 car = 55, or 0x37. Bit 8, the scale,
    // stays clear.
    EXPECT_EQ(rec[4], 0x37);
    // 49 bytes come before the car section, which is 106 bytes plus its light words: 159 bytes
    // with one word, 163 with two.
    EXPECT_EQ(rec.size(), 4 + 1 + 12 + 8 + 24 + (10 + 8 + 8 + 4 * 20 + 4 * c.words));
    if (c.lights == 32) {
      uint32_t w0, w1;
      // The light words close the record, so with two of them they start 8 and 4 bytes before its
      // end.
      std::memcpy(&w0, rec.data() + rec.size() - 8, 4);
      std::memcpy(&w1, rec.data() + rec.size() - 4, 4);
      EXPECT_EQ(w0, 0x7FFFFFFEu) << "lights 1..30 on, light 0 off";
      EXPECT_EQ(w1, 1u) << "the 32nd light is bit 0 of the second word";
    }
    engine->scene().destroy(o);
    engine->runFrames(1);
  }
}

TEST_F(Replicated, PublishesEveryFrameOnlyInAGameAndLeavesWithTheObject) {
  auto& r = plain(true);
  // Copied because r no longer exists when the last check looks up the entry.
  const int32_t id = r.objin;
  auto x = [&] {
    Bytes b = entry(id);
    float f;
    // x follows the four kind bytes and the flags byte, hence offset 5.
    std::memcpy(&f, b.data() + 5, 4);
    return f;
  };
  r.node().localPosition.x = 4;
  engine->runFrames(1);
  EXPECT_EQ(x(), 0) << "published before the lobby is in a game";
  lobby->relayClient = std::make_shared<net::RelayClient>();
  lobby->up(true);
  engine->runFrames(1);
  EXPECT_EQ(x(), 4);
  // Disabled: published once more and kept; destroyed: gone in the same frame.
  r.node().localPosition.x = 5;
  r.sceneObject().setActive(false);
  // No frame runs between setActive(false) and this check, so the disabling call itself must store
  // the record.
  EXPECT_EQ(x(), 5);
  engine->scene().destroy(r.sceneObject());
  engine->runFrames(1);
  EXPECT_EQ(BinDict::gettype(lobby->MainManger[table::Item(id)]), table::kTagNothing)
      << "the entry outlived its object";
  lobby->relayClient.reset();
}

TEST_F(Replicated, ACarArrivesOnAnotherScreenAsItWasDressedAndPainted) {
  auto& carObj = spawn(false);
  carObj.setActive(false);
  auto& r = carObj.addComponent<lan::ReplicatedObject>();
  r.basegobj = 1;
  r.sendpos = r.sendrot = r.isthatcar = true;
  carObj.setActive(true);
  auto* code = carObj.getComponent<car::CarParts>();
  // Wheels and exhaust get different variants, 2 and 1, so that part bytes swapped on the way
  // would show in the names checked below.
  code->activate(car::UpgradingType::Wheeel, 2);
  code->activate(car::UpgradingType::Egzoz, 1);
  code->BodyMat->color = engine::Color{0.2f, 0.6f, 0.4f, 1};  // the garage paints the shared material
  code->activate(car::UpgradingType::Abr, 1);                 // and an Abr change records the paint
  carObj.node().setPosition(engine::Vec3(10, 0, 20));
  engine->runFrames(1);

  // The other game: the relay puts this car's table into slot 3 of its frame.
  lobby->reciver(merged({{3, table({{r.objin, r.record()}})}}));
  engine->runFrames(1);
  ASSERT_EQ(lobby->OnlineObjs[3].size(), 1u);
  auto* copy = lobby->OnlineObjs[3].begin()->second.get();
  ASSERT_TRUE(copy);
  EXPECT_NEAR(glm::length(copy->node().position() - engine::Vec3(10, 0, 20)), 0, 1e-4);
  EXPECT_EQ(copy->node().find("M/W0")->child(0)->sceneObject().name(), "V2");
  EXPECT_EQ(copy->node().find("M/E")->child(0)->sceneObject().name(), "V1");
  auto* body = copy->node().find("Body")->sceneObject().getComponent<engine::MeshRenderer>();
  ASSERT_TRUE(body && !body->sharedMaterials.empty());
  engine::Color c = body->sharedMaterials[0]->color;
  EXPECT_NEAR(c.g, 0.6f, 0.01f);
  EXPECT_NEAR(c.b, 0.4f, 0.01f);
}

}  // namespace
}  // namespace lan_test
