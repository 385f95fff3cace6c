// The lobby on real loopback sockets: hosting, joining its own relay by quick
// match, leaving, a port that is taken, a host that is not there; and the
// address it offers. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/builtin.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/ui.h"
#include "lan/lobby.h"
#include "lan/register_types.h"
#include "net/relay_client.h"
#include "net/socket_bridge.h"
#include "platform/socket_asio.h"
#include "support/engine_fixture.h"
#include "table/bin_dict.h"

namespace {

using lan::Lobby;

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

class LobbyGame : public ::testing::Test {
 protected:
  LobbyGame() {
    engine::registerBuiltinTypes();
    lan::registerTypes();
    plugin_ = platform::makeAsioSocketPlugin();
    net::SocketBridge::usePlugin(plugin_.get());
    engine::EngineOptions o;  // the real clock: the bridge's pump runs every millisecond
    o.assets = dir_.path();
    o.targetFrameRate = 200;
    eng_ = std::make_unique<engine::Engine>(o);
    eng_->scene().createObject("SocketBridge").addComponent<net::SocketBridge>();
    auto& obj = eng_->scene().createObject("Lobby");
    obj.setActive(false);
    lobby_ = &obj.addComponent<lan::Lobby>();
    lobby_->fixedAddress = "127.0.0.1";
    lobby_->port = freePort();
    obj.setActive(true);
    eng_->runFrames(1);
  }
  ~LobbyGame() override {
    eng_.reset();  // the lobby leaves; then the plugin may go
    net::SocketBridge::usePlugin(nullptr);
  }
  bool until(const std::function<bool()>& pred, double seconds = 10) { return eng_->runUntil(pred, seconds); }
  bool logged(const std::string& s) { return eng_->console().contains(s); }

  testing_support::TempDir dir_;
  std::unique_ptr<net::SocketPlugin> plugin_;
  std::unique_ptr<engine::Engine> eng_;
  Lobby* lobby_ = nullptr;
};

TEST_F(LobbyGame, HostsPlaysInItsOwnRoomAndLeavesInOneStep) {
  EXPECT_EQ(lobby_->state(), "idle");
  lobby_->hostButton();
  ASSERT_TRUE(until([&] { return lobby_->joined; })) << "the host never reached its own room";
  EXPECT_TRUE(lobby_->hosted());
  EXPECT_EQ(lobby_->state(), "joined");
  EXPECT_TRUE(logged("Server has started on 127.0.0.1:80.\nWaiting for a connection..."));
  EXPECT_TRUE(until([&] { return logged("WPlayer"); })) << "the relay gave the host no room";

  // Host again while hosting: nothing new.
  lobby_->hostButton();
  eng_->runFrames(5);
  EXPECT_FALSE(lobby_->statics().host.load());

  // The text fields stay on the host while it plays.
  eng_->runFrames(1);
  int fields = 0;
  for (auto& item : eng_->ui().guiItems()) fields += item.kind == engine::Ui::GuiItem::Kind::TextField;
  EXPECT_EQ(fields, 2);

  lobby_->leave();
  EXPECT_FALSE(lobby_->hosted());
  EXPECT_FALSE(lobby_->joined);
  EXPECT_EQ(lobby_->relayClient, nullptr);
  EXPECT_EQ(lobby_->state(), "idle");

  // And a new relay after leaving, on the same address and port.
  lobby_->hostButton();
  EXPECT_TRUE(until([&] { return lobby_->joined; })) << "hosting again after leaving failed";
  lobby_->leave();
}

TEST_F(LobbyGame, APortThatIsTakenNeverFreezesTheGame) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(lobby_->port));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  lobby_->hostButton();
  EXPECT_TRUE(until([&] { return logged("Cannot host on 127.0.0.1:"); }, 5));
  const auto before = eng_->time().frameCount;
  eng_->runSeconds(0.3);  // the retries go on meanwhile
  EXPECT_GT(eng_->time().frameCount - before, 10) << "the frames stood still while hosting was retried";
  EXPECT_EQ(lobby_->state(), "hosting");
  ::close(fd);
  // Once the port is free the retries open it.
  EXPECT_TRUE(until([&] { return lobby_->joined; }, 10));
  lobby_->leave();
}

TEST_F(LobbyGame, AConnectThatFailsSaysSoAndTheButtonTriesAgain) {
  lobby_->connectButton();
  ASSERT_TRUE(until([&] { return logged("Could not connect to 127.0.0.1:"); }, 10));
  EXPECT_FALSE(lobby_->joined);
  EXPECT_EQ(lobby_->message().rfind("Could not connect", 0), 0u);
  ASSERT_NE(lobby_->relayClient, nullptr);
  auto first = lobby_->relayClient;
  lobby_->connectButton();
  EXPECT_TRUE(until([&] { return lobby_->relayClient != first; }, 10)) << "a second press made no new attempt";
}

TEST_F(LobbyGame, PortTextThatIsNoWholeNumberIsZero) {
  struct Case {
    const char* typed;
    int32_t port;
  };
  for (Case c : {Case{"7777", 7777}, Case{"abc", 0}, Case{"12x", 0}, Case{"", 0}, Case{"99999999999", 0}}) {
    SCOPED_TRACE(c.typed);
    eng_->ui().setTextInput("port", c.typed);
    eng_->runFrames(1);
    EXPECT_EQ(lobby_->port, c.port);
  }
}

TEST(LobbyAddress, TheFirstAddressBeginningWith19ElseTheHostName) {
  struct Case {
    std::vector<std::string> addresses;
    const char* want;
  };
  const Case cases[] = {
      {{"10.0.0.5", "192.168.1.20"}, "192.168.1.20"},
      {{"10.0.0.5"}, "phone"},
      {{}, "phone"},
      {{"172.16.0.1", "193.0.0.7", "192.168.0.2"}, "193.0.0.7"},
  };
  for (const Case& c : cases) EXPECT_EQ(Lobby::getcm("phone", c.addresses), c.want);
}

}  // namespace

namespace {

// Receives payloads for one light participant.
struct Counter : net::IInvoke<net::Bytes> {
  int frames = 0;
  void Invoke(const net::Bytes& b) override { frames += b.size() >= 480; }
};

// Twenty participants in one room for a minute: the hosting lobby plays, 19
// light relay clients (the relay client without a game around it) join by
// quick match and send a one-object table every frame.
class LobbyLong : public LobbyGame {};

TEST_F(LobbyLong, TwentyInOneRoomForAMinute) {
  testing_support::writeFile(dir_.path() / "templates/plain.json", R"({"name": "Plain"})");
  lobby_->basesGs = {eng_->assets().templ("@templates/plain")};
  eng_->scene().createObject("Camera").addComponent<engine::Camera>();  // the receiver measures from it
  lobby_->hostButton();
  ASSERT_TRUE(until([&] { return logged("WPlayer"); }));
  constexpr int kGuests = 19;
  std::vector<std::shared_ptr<net::RelayClient>> clients(kGuests);
  std::vector<Counter> got(kGuests);
  std::vector<std::thread> connects;
  std::mutex m;
  for (int i = 0; i < kGuests; ++i)
    connects.emplace_back([&, i] {
      auto s = net::SocketBridge::connect("127.0.0.1", lobby_->port);
      std::lock_guard lock(m);
      clients[static_cast<size_t>(i)] = std::make_shared<net::RelayClient>();
      clients[static_cast<size_t>(i)]->WS = s;
      clients[static_cast<size_t>(i)]->resiver = &got[static_cast<size_t>(i)];
    });
  BinDict mine;
  net::Bytes rec = {0, 0, 0, 0, 1};
  mine.addobj(table::Item(int32_t{0}), table::Item(rec), false);
  auto step = [&] {
    std::lock_guard lock(m);
    for (auto& c : clients) {
      if (!c) continue;
      if (c->hasRoom()) c->bsk = mine.bin();
      c->Update();
      if (!c->hasRoom()) c->Quick();
    }
  };
  bool all = until(
      [&] {
        step();
        std::lock_guard lock(m);
        for (auto& c : clients)
          if (!c || !c->hasRoom()) return false;
        return true;
      },
      30);
  for (auto& t : connects) t.join();
  ASSERT_TRUE(all) << "not every participant found the room";
  const double end = eng_->clock().now() + 60;
  size_t most = 0;
  while (eng_->clock().now() < end) {
    step();
    eng_->frame();
    size_t copies = 0;
    for (auto& slot : lobby_->OnlineObjs) copies += slot.size();
    most = std::max(most, copies);
  }
  EXPECT_EQ(most, static_cast<size_t>(kGuests)) << "the host did not see every guest's object";
  for (int i = 0; i < kGuests; ++i) EXPECT_GT(got[static_cast<size_t>(i)].frames, 60 * 20) << "guest " << i;
  for (auto& c : clients) c->CloseConnection();
  lobby_->leave();
}

}  // namespace
