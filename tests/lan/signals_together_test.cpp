// Lights that others see, on the LAN: two games' driving scenes in LAN mode
// in one process, the first hosting the relay on loopback and the second
// joining it, each with its own socket bridge on the real clock (the bridge
// pumps on it) at 60 frames a second. A remote car's beams and lamps follow
// its driver within 0.2 s: counted in frames of the two games stepped
// together (12 at 60 a second), every wait bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/game_types.h"
#include "driving/traffic_spawner.h"
#include "driving/vehicle_lights.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "lan/lan_mode.h"
#include "lan/lobby.h"
#include "net/socket_bridge.h"
#include "platform/socket_asio.h"
#include "support/engine_fixture.h"

namespace {

using Typeofp = driving::BeamProjector::Typeofp;

// A port nobody listens on now (bound, read, and let go).
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct Game {
  explicit Game(lan::Mode mode) : plugin(platform::makeAsioSocketPlugin()) {
    engine::EngineOptions o;
    o.assets = testing_support::sourceAssets();
    o.targetFrameRate = 60;
    engine = std::make_unique<engine::Engine>(o);
    bridge = net::bridgeOf(*engine);
    bridge->usePlugin(plugin.get());
    engine->scene().createObject("SocketBridge").addComponent<net::SocketBridge>();
    engine->services().set(std::make_shared<driving::TrafficSettings>(driving::TrafficSettings{0}));
    lan::mode(*engine) = std::move(mode);  // no discovery service: nothing is broadcast
    engine->setSceneList({{"Driving", "scenes/driving.json"}});
    engine->loadSceneNow(0);
    lobby = engine->scene().findObjectOfType<lan::Lobby>();
  }
  ~Game() {
    engine.reset();  // the lobby leaves; then the plugin may go
    bridge->usePlugin(nullptr);
  }
  /// The copy of the other game's player car, or nullptr.
  engine::SceneObject* otherCar() const {
    for (const auto& slot : lobby->OnlineObjs)
      for (const auto& [id, copy] : slot)
        if (copy && copy->tag == "RemoteCar") return copy.get();
    return nullptr;
  }

  std::unique_ptr<net::SocketPlugin> plugin;
  std::unique_ptr<engine::Engine> engine;
  std::shared_ptr<net::Bridge> bridge;
  lan::Lobby* lobby = nullptr;
};

int litBeams(engine::SceneObject& car) {
  int groups = 0;
  for (auto* p : car.getComponentsInChildren<driving::BeamProjector>(true))
    if (p->o && p->o->enabled()) groups |= static_cast<int>(p->Light);
  return groups;
}
bool lampsShown(engine::SceneObject& car) {
  for (auto* l : car.getComponentsInChildren<driving::ExtraLamp>(true))
    if (l->sceneObject().activeSelf()) return true;
  return false;
}

TEST(LanSignals, ARemoteCarsBeamsAndLampsFollowItsDriverWithinAFifthOfASecond) {
  app::registerGameTypes();
  const int port = freePort();
  Game host(lan::Mode{lan::Mode::Kind::Host, "127.0.0.1", port, "Host", {}});
  Game guest(lan::Mode{lan::Mode::Kind::Join, "127.0.0.1", port, "Guest", "127.0.0.1"});
  ASSERT_TRUE(host.lobby && guest.lobby);
  auto frame = [&] {
    host.engine->frame();
    guest.engine->frame();
  };
  for (int i = 0; i < 60 * 20 && !(guest.otherCar() && host.otherCar()); ++i) frame();
  ASSERT_TRUE(guest.otherCar()) << "the guest never showed the host's car";
  ASSERT_TRUE(host.otherCar()) << "the host never showed the guest's car";

  constexpr int kFrames = 12;  // 0.2 s at 60 frames a second
  struct Change {
    const char* why;
    Typeofp beams;
    bool lamps;
  } changes[] = {
      {"low beams", Typeofp::frontLow, false},
      {"high beams", Typeofp::frontHigh, false},
      {"high beams and the lamps", Typeofp::frontHigh, true},
      {"everything off", Typeofp::non, false},
  };
  // Each way: the guest sees the host's driver, the host the guest's.
  for (const std::pair<Game*, Game*>& way : {std::pair{&host, &guest}, std::pair{&guest, &host}}) {
    Game* driver = way.first;
    Game* watcher = way.second;  // not a structured binding: clang before 16 lets no lambda capture one
    SCOPED_TRACE(driver == &host ? "the host drives" : "the guest drives");
    for (const Change& c : changes) {
      SCOPED_TRACE(c.why);
      driving::BeamProjector::setactive(*driver->engine, c.beams);
      driving::ExtraLamp::onoff(*driver->engine, c.lamps);
      const int wanted = static_cast<int>(c.beams);
      int frames = 0;
      auto shown = [&] {
        engine::SceneObject* copy = watcher->otherCar();
        return copy && litBeams(*copy) == wanted && lampsShown(*copy) == c.lamps;
      };
      while (frames < 60 * 5 && !shown()) {
        frame();
        ++frames;
      }
      EXPECT_TRUE(shown());
      EXPECT_LE(frames, kFrames) << "frames until the other game showed it";
    }
  }
}

}  // namespace
