// Start places in a room: every player's car leaves the shared start pose for
// the place of its relay slot when the room's frames begin, unless it has
// been driven; players who join together settle into distinct places.

#include "lan_fixture.h"
#include "net/relay_client.h"
#include "physics/body.h"

namespace lan_test {
namespace {

using engine::Vec3;

constexpr int32_t kPlain = 2;

class StartPlaceScene : public LanFixture {
 public:
  StartPlaceScene() {
    auto& start = engine->scene().createObject("Start");
    start.node().setPositionAndRotation(Vec3(10, 0.05f, 20), engine::fromEuler(Vec3(0, 90, 0)));
    lobby->startPlace = &start;
    car = &engine->scene().instantiate(*engine->assets().templ("@templates/box"), start.node().position(),
                                       start.node().rotation());
    car->tag = "CarPlayer";
  }
  enum class Mode { Unknown, Host, Guest };
  /// A merged frame in which these slots hold another player's car.
  void frame(const std::vector<int>& occupied, Mode mode) {
    std::map<int, BinDict> slots;
    for (int k : occupied) slots[k] = table({{0, head(kPlain, 1)}});
    if (mode != Mode::Unknown) {
      // What the relay client's request says after the quick match's answer.
      lobby->relayClient = std::make_shared<net::RelayClient>();
      lobby->relayClient->bstos = net::Bytes{
          static_cast<uint8_t>(mode == Mode::Host ? net::RelayClient::kHostMode : net::RelayClient::kGuestMode)};
    }
    lobby->reciver(merged(slots));
    lobby->relayClient.reset();  // no client steps between the frames of this test
  }
  Vec3 place(int slot) {
    const auto& n = lobby->startPlace->node();
    return lan::Lobby::placeOf(n.position(), n.rotation(), slot);
  }
  float from(int slot) { return glm::length(car->node().position() - place(slot)); }

  engine::SceneObject* car = nullptr;
};

class StartPlace : public ::testing::Test, public StartPlaceScene {};

TEST_F(StartPlace, TheCarGoesToItsSlotsPlaceInTheRoom) {
  struct Case {
    const char* why;
    Mode mode;
    std::vector<int> others;  // slots that hold other players' cars
    int slot;                 // the place expected
  } cases[] = {
      {"the room's host keeps the start pose", StartPlaceScene::Mode::Host, {1, 2, 3}, 0},
      {"the first guest", StartPlaceScene::Mode::Guest, {0}, 1},
      {"the fourth player", StartPlaceScene::Mode::Guest, {0, 1, 2}, 3},
      {"a guest in a slot another player left free", StartPlaceScene::Mode::Guest, {0, 2, 3}, 1},
      {"a guest whose host has nothing to publish", StartPlaceScene::Mode::Guest, {}, 1},
      {"no client to ask: the lowest empty slot", StartPlaceScene::Mode::Unknown, {0, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    StartPlaceScene fx;
    fx.frame(c.others, c.mode);
    EXPECT_EQ(fx.lobby->ownSlot(), c.slot);
    EXPECT_LT(fx.from(c.slot), 0.01f);
    EXPECT_EQ(fx.car->node().rotation(), fx.lobby->startPlace->node().rotation());
  }
}

TEST_F(StartPlace, PlayersJoiningTogetherSettleAndADrivenCarStays) {
  // The guest below this one has not sent its first frame yet: this one
  // looks like slot 1 for a frame, then the next frame shows its slot.
  frame({0}, StartPlaceScene::Mode::Guest);
  EXPECT_LT(from(1), 0.01f);
  frame({0, 1}, StartPlaceScene::Mode::Guest);
  EXPECT_LT(from(2), 0.01f);
  // Long after, the player of slot 1 leaves: nobody is moved any more.
  engine->runSeconds(lan::Lobby::kPlaceSeconds + 0.5);
  frame({0}, StartPlaceScene::Mode::Guest);
  EXPECT_LT(from(2), 0.01f);

  // A car that has just begun to move (its player pressed the throttle as
  // the room began) is not pulled back.
  StartPlaceScene moving;
  moving.frame({0}, StartPlaceScene::Mode::Guest);
  const Vec3 off = moving.car->node().position() + Vec3(0.2f, 0, 0);
  moving.car->node().setPosition(off);
  moving.car->getComponent<physics::PhysicsBody>()->setVelocity(Vec3(2, 0, 0));
  moving.frame({0, 1}, StartPlaceScene::Mode::Guest);
  EXPECT_LT(glm::length(moving.car->node().position() - off), 0.01f);

  // A car that was driven off before its room began stays where it is.
  StartPlaceScene driven;
  const Vec3 away = driven.car->node().position() + Vec3(0, 0, 30);
  driven.car->node().setPosition(away);
  driven.frame({0}, StartPlaceScene::Mode::Guest);
  EXPECT_LT(glm::length(driven.car->node().position() - away), 0.01f);
}

TEST_F(StartPlace, PlacesAreApartAndStayOnTheStartsSide) {
  for (int a = 0; a < lan::Lobby::kSlots; ++a) {
    // Lanes to the right of the start pose (its +x), rows behind it (its -z).
    const auto& n = lobby->startPlace->node();
    const Vec3 local = glm::inverse(n.rotation()) * (place(a) - n.position());
    EXPECT_GE(local.x, -1e-3f);
    EXPECT_LE(local.z, 1e-3f);
    for (int b = a + 1; b < lan::Lobby::kSlots; ++b)
      EXPECT_GE(glm::length(place(a) - place(b)), lan::Lobby::kLaneWidth - 1e-3f) << a << " and " << b;
  }
}

}  // namespace
}  // namespace lan_test
