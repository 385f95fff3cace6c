// The lobby on real loopback sockets: hosting, joining its own relay by quick
// match, leaving, a port that is taken, a host that is not there; and the
// address it offers. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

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

// This machine as the lobby sees it: a host name and its addresses.
struct FakeHost : lan::HostInfo {
  FakeHost(std::string n, std::vector<std::string> a) : name(std::move(n)), list(std::move(a)) {}
  std::string hostName() override { return name; }
  std::vector<std::string> addresses() override { return list; }
  std::string name;
  std::vector<std::string> list;
};

// A discovery channel that keeps what is announced and hands out what a test
// puts in; nothing leaves the process.
struct FakeChannel : lan::DiscoveryChannel {
  struct Shared {
    std::vector<std::string> announced;
    std::vector<lan::Datagram> incoming;
  };
  explicit FakeChannel(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  bool announce(const std::string& bytes) override {
    shared->announced.push_back(bytes);
    return true;
  }
  std::vector<lan::Datagram> poll() override { return std::exchange(shared->incoming, {}); }
  std::shared_ptr<Shared> shared;
};

class LobbyGame : public ::testing::Test {
 protected:
  explicit LobbyGame(const std::string& fixedAddress = "127.0.0.1", std::shared_ptr<lan::HostInfo> host = nullptr) {
    engine::registerBuiltinTypes();
    lan::registerTypes();
    plugin_ = platform::makeAsioSocketPlugin();
    engine::EngineOptions o;  // the real clock: the bridge's pump runs every millisecond
    o.assets = dir_.path();
    o.targetFrameRate = 200;
    eng_ = std::make_unique<engine::Engine>(o);
    bridge_ = net::bridgeOf(*eng_);
    bridge_->usePlugin(plugin_.get());
    eng_->scene().createObject("SocketBridge").addComponent<net::SocketBridge>();
    if (host) eng_->services().set<lan::HostInfo>(std::move(host));
    auto discovery = std::make_shared<lan::Discovery>();
    discovery->open = [s = channel_] { return std::make_unique<FakeChannel>(s); };
    eng_->services().set(discovery);
    auto& obj = eng_->scene().createObject("Lobby");
    obj.setActive(false);
    lobby_ = &obj.addComponent<lan::Lobby>();
    lobby_->fixedAddress = fixedAddress;
    lobby_->port = freePort();
    obj.setActive(true);
    eng_->runFrames(1);
  }
  ~LobbyGame() override {
    eng_.reset();  // the lobby leaves; then the plugin may go
    bridge_->usePlugin(nullptr);
  }
  bool until(const std::function<bool()>& pred, double seconds = 10) { return eng_->runUntil(pred, seconds); }
  bool logged(const std::string& s) { return eng_->console().contains(s); }

  // Whether a plain TCP connection to that address and port is taken.
  static bool accepts(const char* address, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  // Announcements sent so far, decoded.
  std::vector<lan::Announcement> announced() const {
    std::vector<lan::Announcement> out;
    for (const auto& b : channel_->announced)
      if (auto a = lan::decodeAnnouncement(b)) out.push_back(*a);
    return out;
  }

  std::shared_ptr<FakeChannel::Shared> channel_ = std::make_shared<FakeChannel::Shared>();
  testing_support::TempDir dir_;
  std::unique_ptr<net::SocketPlugin> plugin_;
  std::shared_ptr<net::Bridge> bridge_;  // the engine's, kept to let go of the plugin after the engine
  std::unique_ptr<engine::Engine> eng_;
  Lobby* lobby_ = nullptr;
};

TEST_F(LobbyGame, HostsPlaysInItsOwnRoomAndLeavesInOneStep) {
  EXPECT_EQ(lobby_->state(), "idle");
  lobby_->hostButton();
  ASSERT_TRUE(until([&] { return lobby_->joined; })) << "the host never reached its own room";
  EXPECT_TRUE(lobby_->hosted());
  EXPECT_EQ(lobby_->state(), "joined");
  EXPECT_TRUE(
      logged("Server has started on 127.0.0.1:" + std::to_string(lobby_->port) + ".\nWaiting for a connection..."));
  EXPECT_TRUE(until([&] { return logged("Room ready on 127.0.0.1:"); })) << "the relay gave the host no room";
  EXPECT_TRUE(channel_->announced.empty()) << "a relay on loopback was announced to the network";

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

TEST_F(LobbyGame, APortNoSocketCanHaveIsRefusedBeforeHostingOrJoining) {
  for (int32_t bad : {0, -5, 65536, 70000}) {
    SCOPED_TRACE(bad);
    lobby_->port = bad;
    lobby_->hostButton();
    eng_->runFrames(3);
    EXPECT_EQ(lobby_->message(), "The port must be a whole number from 1 to 65535.");
    EXPECT_NE(lobby_->state(), "hosting");
    EXPECT_FALSE(logged("Server has started")) << "hosting began on a port no socket can have";
    lobby_->connectButton();
    eng_->runFrames(3);
    EXPECT_EQ(lobby_->relayClient, nullptr) << "a connect was tried";
  }
}

// A machine whose host name stands for none of its networks (127.0.1.1 on a
// stock hosts file; here 127.0.0.2) on a 10.x network: the "19" rule finds no
// address.
class LobbyEveryNetwork : public LobbyGame {
 protected:
  LobbyEveryNetwork()
      : LobbyGame("", std::make_shared<FakeHost>("127.0.0.2", std::vector<std::string>{"10.0.0.5", "127.0.0.1"})) {
    lobby_->port = portOnEveryNetwork();
  }
  // A port free on every address, below the range outgoing connections take
  // theirs from (any of those, on any address, would keep it from opening).
  static int portOnEveryNetwork() {
    std::mt19937 pick(static_cast<unsigned>(::getpid()));
    for (int tries = 0; tries < 200; ++tries) {
      const int p = 20000 + static_cast<int>(pick() % 12000);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(static_cast<uint16_t>(p));
      const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (free) return p;
    }
    return freePort();
  }
};

TEST_F(LobbyEveryNetwork, AGameLeftToItsOwnAddressListensOnEveryNetworkAndAnnouncesOnlyThat) {
  EXPECT_EQ(lobby_->statics().computername, "127.0.0.2");
  lobby_->hostButton();
  ASSERT_TRUE(until([&] { return lobby_->joined; })) << "the host never reached its own room";
  EXPECT_TRUE(accepts("127.0.0.1", lobby_->port)) << "the relay does not listen on every network";
  EXPECT_TRUE(logged("Server has started on port " + std::to_string(lobby_->port) +
                     " of every network of this machine (10.0.0.5)."));
  EXPECT_FALSE(logged(":80.")) << "a made-up port was printed";
  ASSERT_TRUE(until([&] { return !announced().empty(); }, 3));
  for (const auto& a : announced()) {
    EXPECT_EQ(a.address, "") << "a relay on every network names no one address";
    EXPECT_EQ(a.port, lobby_->port);
    EXPECT_FALSE(a.closing);
  }
  // Its own announcement, heard back from its 10.x address, is not a game to join; another machine's is.
  const std::string own = channel_->announced.back();
  channel_->incoming = {{"10.0.0.5", own}, {"10.0.0.9", own}};
  eng_->runFrames(2);
  ASSERT_EQ(lobby_->heardGames().games().size(), 1u);
  EXPECT_EQ(lobby_->heardGames().games()[0].address, "10.0.0.9");

  ASSERT_TRUE(until([&] { return logged("Room ready on port"); })) << "the relay gave the host no room";
  const std::string pass = std::to_string(lobby_->relayClient->pass);
  lobby_->leave();
  // The last announcement says it stopped; the room's password is in no line.
  ASSERT_FALSE(announced().empty());
  EXPECT_TRUE(announced().back().closing);
  for (const auto& line : eng_->console().lines()) EXPECT_EQ(line.find(pass), std::string::npos) << line;
  EXPECT_FALSE(accepts("127.0.0.1", lobby_->port)) << "still listening after leaving";
}

TEST_F(LobbyGame, LeavingTheRoomTakesTheOtherPlayersCarsAway) {
  testing_support::writeFile(dir_.path() / "templates/plain.json", R"({"name": "Plain"})");
  lobby_->basesGs = {eng_->assets().templ("@templates/plain")};
  eng_->scene().createObject("Camera").addComponent<engine::Camera>();  // the receiver measures from it
  lobby_->hostButton();
  ASSERT_TRUE(until([&] { return lobby_->joined; }));
  // A frame from the relay with another player's object in slot 3.
  BinDict theirs;
  theirs.addobj(table::Item(int32_t{7}), table::Item(net::Bytes{0, 0, 0, 0, 1}), false);
  net::Bytes frame;
  for (int k = 0; k < Lobby::kSlots; ++k) {
    net::Bytes t = k == 3 ? theirs.bin() : net::Bytes(24, 0);
    frame.insert(frame.end(), t.begin(), t.end());
  }
  lobby_->reciver(frame);
  ASSERT_EQ(lobby_->OnlineObjs[3].size(), 1u);
  engine::SceneObject* copy = lobby_->OnlineObjs[3][7].get();
  ASSERT_NE(copy, nullptr);
  const std::string name = copy->name();
  lobby_->leave();
  eng_->runFrames(2);
  for (const auto& slot : lobby_->OnlineObjs) EXPECT_TRUE(slot.empty());
  EXPECT_EQ(eng_->scene().find(name), nullptr) << "the other player's car stayed after leaving";
  EXPECT_EQ(lobby_->playersInRoom(), 0);
}

TEST(LobbyAddress, WhereHostingListensAndWhatItAnnounces) {
  struct Case {
    const char* computername;
    const char* fixed;
    const char* bound;
    std::optional<std::string> announced;
  };
  const Case cases[] = {
      {"phone", "", "0.0.0.0", ""},                              // getcm's guess: every network
      {"192.168.1.20", "", "0.0.0.0", ""},                       // getcm's "19" address too
      {"10.0.0.5", "", "10.0.0.5", "10.0.0.5"},                  // typed by the player
      {"172.16.3.4", "172.16.3.4", "172.16.3.4", "172.16.3.4"},  // the lan.address setting
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", std::nullopt},     // loopback: no one else reaches it
      {"box.local", "box.local", "box.local", std::nullopt},     // a name: which address is unknown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.computername);
    const std::string automatic = std::string(c.computername) == "10.0.0.5" ? "phone" : c.computername;
    const std::string bound = Lobby::bindAddress(c.computername, automatic, c.fixed);
    EXPECT_EQ(bound, c.bound);
    EXPECT_EQ(Lobby::announcedAddress(bound), c.announced);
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
  ASSERT_TRUE(until([&] { return logged("Room ready on"); }));
  constexpr int kGuests = 19;
  std::vector<std::shared_ptr<net::RelayClient>> clients(kGuests);
  std::vector<Counter> got(kGuests);
  std::vector<std::thread> connects;
  std::mutex m;
  for (int i = 0; i < kGuests; ++i)
    connects.emplace_back([&, i] {
      auto s = bridge_->connect("127.0.0.1", lobby_->port);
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

// A build without a local network (the browser): the lobby says why, and its
// buttons neither host nor connect.
TEST_F(LobbyGame, WhereTheLocalNetworkIsUnavailableTheLobbySaysWhyAndNeitherHostsNorJoins) {
  eng_->services().set(std::make_shared<lan::Unavailable>(lan::Unavailable{"a desktop feature"}));
  auto& text = eng_->scene().createObject("Status").addComponent<engine::Text>();
  lobby_->statusText.reset(&text);
  lobby_->hostButton();
  lobby_->connectButton();
  eng_->runFrames(20);
  EXPECT_FALSE(lobby_->hosted());
  EXPECT_FALSE(lobby_->joined);
  EXPECT_EQ(lobby_->relayClient, nullptr);
  EXPECT_EQ(text.text, "a desktop feature");
}
