#pragma once
// localhost: the lobby of local multiplayer. It hosts (opens the listening
// socket and runs the relay inside this game), connects this game's relay
// client to a relay, asks for a quick match whenever the client is not in a
// room, sends the main table every frame and applies every received frame to
// the scene (`reciver`): one map of remote copies per relay slot.
//
// Threads: the component and everything it holds belong to the main thread.
// The connect thread and the starter thread (which retries opening the
// listening socket) never touch it: they hand their results to the main
// thread through the engine's mailbox (each handler finds its lobby through a
// weak reference, so one that arrives after the lobby has gone does nothing).
// The game's static part (computername, the connect lock, the host flag, the
// hosting session) survives scene loads: the engine holds it (LobbyStatics),
// so it lives as long as the run, and a connect thread keeps its own share.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/chat_text.h"
#include "driving/race_together.h"
#include "engine/assets.h"
#include "engine/monitor.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "lan/chat.h"
#include "lan/continuity.h"
#include "lan/discovery.h"
#include "lan/lan_services.h"
#include "net/relay_client.h"
#include "table/bin_dict.h"

namespace net {
class RelayHost;
}

namespace lan {

using net::RelayClient;
using net::SocketBridge;

namespace detail {
/// One hosting session: the listening socket is opened off the frame loop
/// (retried until it opens or the session stops), then the accept thread runs.
struct HostSession;
}  // namespace detail

/// The lobby's fields that outlast scenes (the game keeps them as statics of
/// localhost), held by the engine: Lobby::statics. Main thread, except the
/// connect lock, which the connect thread takes through its own share.
struct LobbyStatics {
  std::string computername;                      ///< where to connect and host
  engine::Monitor locker;                        ///< one connect attempt at a time
  std::atomic<bool> host{false};                 ///< hosting was asked for
  std::shared_ptr<detail::HostSession> session;  ///< the hosting session, if any
  ~LobbyStatics();
};

class Lobby : public engine::Component, public net::IInvoke<net::Bytes>, public driving::RoomChat {
  VANTOREL_COMPONENT(Lobby, "localhost")
 public:
  static constexpr int kSlots = 20;
  /// The tag and name of a copy of the host's traffic car on a guest's screen.
  static constexpr const char* kRemoteTrafficTag = "RemoteTraffic";
  using Bytes = net::Bytes;

  Lobby();
  ~Lobby() override;
  void describe(engine::Fields& f) override;
  void awake() override;
  void start() override;
  void update() override;
  void onGUI() override;
  void onDestroy() override;

  // --- the receiver interface ---
  void Invoke(const Bytes& inner) override;
  /// Applies one received frame to the scene: creates, moves, dresses and
  /// destroys the remote copies.
  void reciver(const Bytes& obj);

  // --- buttons ---
  /// The host button: asks for the relay to be started (not while hosting).
  void hostButton();
  /// The connect button: asks for a connect attempt.
  void connectButton();
  /// The leave button (and the lobby's destruction): stops hosting and
  /// leaves the room.
  void leave();
  /// Says a line in the room's chat (the chat panel's Enter; scripts call
  /// it): false, with the reason in the chat, when it is refused.
  bool say(const std::string& text);
  [[nodiscard]] const lan::ChatLog& chat() const { return chat_; }
  // The room's chat, for races together.
  [[nodiscard]] bool inRoom() const override { return joined; }
  [[nodiscard]] int ownSeat() const override { return ownSlot_; }
  void sayInRoom(const std::string& text) override { (void)say(text); }
  void forEachLine(const std::function<void(int, const std::string&, const std::string&)>& f) const override {
    for (const auto& l : chat_.lines()) f(l.slot, l.name, l.text);
  }
  /// Join on a heard game: fills the address and port from it and connects.
  void joinHeard(int32_t index);
  /// The private room button: hosts (unless this game already does) and
  /// makes a room of its own on this game's relay instead of the quick match;
  /// its number and pass are shown to the player, who gives them to a friend.
  void privateRoom();
  /// The enter room button: connects to the typed address and port and
  /// enters the room whose number and pass were typed (roomIdText, roomPassText).
  void enterRoom();

  /// What the listening socket binds to for every network of this machine.
  static constexpr const char* kEveryNetwork = "0.0.0.0";
  /// Where hosting listens: on every network when the address is the one
  /// getcm found (`automatic`) and no fixed address is set; else on the
  /// address given (typed, or the setting).
  [[nodiscard]] static std::string bindAddress(const std::string& computername, const std::string& automatic,
                                               const std::string& fixedAddress);
  /// The address line announcements carry for a relay bound to `bound`:
  /// empty for every network (each datagram comes from an address it listens
  /// on), the address itself for one IPv4 address of a network, nothing (not
  /// announced) for loopback or a name: no other player could reach it there.
  [[nodiscard]] static std::optional<std::string> announcedAddress(const std::string& bound);

  /// This machine's address on the local network: the first IPv4 address
  /// beginning with "19", else the host name.
  [[nodiscard]] std::string getcm() const;
  /// The same from a given host name and address list.
  [[nodiscard]] static std::string getcm(const std::string& hostName, const std::vector<std::string>& addresses);
  /// True while this run hosts: the listening socket is being opened or the
  /// accept thread runs (the game's static `hosted`, read from LobbyStatics).
  [[nodiscard]] bool hosted() const;
  /// The engine's lobby statics.
  [[nodiscard]] LobbyStatics& statics() const;
  [[nodiscard]] bool up() const { return up_; }
  void up(bool v) { up_ = v; }

  // --- fields, as the scene editor sets them ---
  engine::Ref<engine::Button> B_join;
  engine::Ref<engine::Button> B_connect;
  engine::Ref<engine::Button> B_disconnect;
  int32_t port = 7777;
  bool join = false;
  bool joined = false;
  BinDict MainManger;
  std::shared_ptr<RelayClient> relayClient;
  std::vector<engine::Ref<engine::Template>> basesGs;
  std::array<std::map<int32_t, engine::Ref<engine::SceneObject>>, kSlots> OnlineObjs;
  int32_t timeout = 5000;
  int32_t buffer = 100;
  engine::Ref<engine::SceneObject> ui;

  // --- lobby panel (ours): what the player reads ---
  engine::Ref<engine::Text> statusText;   ///< hosting / in a room / players
  engine::Ref<engine::Text> messageText;  ///< the last thing that went wrong
  engine::Ref<engine::Text> playersText;  ///< the players in the room
  /// Buttons of the heard games, newest first; each joins the game it shows.
  std::vector<engine::Ref<engine::Button>> heardButtons;
  /// Where to host and connect instead of this machine's address (a setting).
  std::string fixedAddress;
  /// Once hosting has opened the listening socket, connect to it too (the
  /// host plays as well).
  bool joinWhenHosting = true;
  std::string gameName = "Vantorel";
  std::string playerName = "Player";
  /// What the guest typed into the room number and pass boxes.
  std::string roomIdText;
  std::string roomPassText;
  /// Where the lobby draws those two boxes (canvas units: the panel's row).
  engine::Vec4 roomIdBox{773, 348, 128, 26};
  engine::Vec4 roomPassBox{908, 348, 128, 26};
  /// The private room this game hosts, once the relay has made it (-1: none).
  int32_t roomId = -1;
  int32_t roomPass = -1;

  /// Where the player's car starts in a room, in place of the scene's start
  /// pose (empty: the driving scene's start position).
  engine::Ref<engine::SceneObject> startPlace;
  /// Start places: lanes side by side to the right of the start pose, rows
  /// behind it. Wide and long enough for every car of the game.
  static constexpr float kLaneWidth = 4;  ///< metres between lanes
  static constexpr float kRowLength = 8;  ///< metres between rows
  static constexpr int kLanesPerRow = 10;
  /// How long after a room's first frame the player's car may still be moved
  /// to its place (while the slots of players who joined together settle).
  static constexpr double kPlaceSeconds = 3;
  /// The start place of relay slot `slot`, from the start pose.
  [[nodiscard]] static engine::Vec3 placeOf(const engine::Vec3& start, const engine::Quat& rotation, int slot);
  /// This player's relay slot as the last frame showed it (-1: not known).
  [[nodiscard]] int ownSlot() const { return ownSlot_; }

  /// What the lobby shows and scripts read: "idle", "hosting", "connecting", "joined".
  [[nodiscard]] std::string state() const;
  /// Players in the room as the last merged frame showed them (this player included).
  [[nodiscard]] int playersInRoom() const { return playersInRoom_; }
  [[nodiscard]] const lan::HeardGames& heardGames() const { return heard_; }
  /// Last message shown to the player.
  [[nodiscard]] const std::string& message() const { return message_; }

 private:
  void startConnect();
  void startHosting();
  // The port as typed: one a socket can have, or the player reads why and
  // nothing starts.
  bool portUsable();
  void finishConnect(net::SocketBridge::SocketRef socket, const std::string& where);
  void applyRecord(engine::SceneObject& g, const Bytes& rec, const engine::Vec3& camera);
  void destroyCopy(engine::Ref<engine::SceneObject>& copy);
  void showMessage(const std::string& text);
  void refreshPanel();
  void discoveryStep();
  void roomStep();
  void askForRoom(RelayClient& client);
  void dropCopies();
  [[nodiscard]] bool ownGame(const std::string& from, const lan::Announcement& a) const;
  [[nodiscard]] lan::Announcement announcement(const detail::HostSession& s) const;
  [[nodiscard]] int slotFrom(const std::vector<BinDict>& tables) const;
  void takePlace(int slot);

  std::vector<BinDict> frameTables_;  // the last received frame's tables
  void chatStep();
  void chatPanel();
  lan::ChatOutbox chatOut_;
  lan::ChatLog chat_;
  bool chatOnAir_ = false;  // the chat entry is in the main table
  /// The chat's touch button (phones: no Enter or T key): opens the chat,
  /// then sends the line. Shown in a room when the touch controls are.
  void chatButton();
  engine::Ref<engine::SceneObject> chatButton_;
  base::ChatDraft draft_;  // the chat line being written
  void trafficStep();
  // The game going on when the host leaves (lan/continuity.h).
  void seatStep();
  [[nodiscard]] lan::Seat ownSeatEntry() const;
  bool goOnAfterHost();
  void followStep();
  std::map<int, lan::Seat> seats_;         // the last frame's seats, by relay slot
  std::vector<std::uint8_t> seatOnAir_;    // the seat entry in the main table
  lan::GoOn next_;                         // where the game goes on
  bool following_ = false;                 // trying to reach the next host
  double followAt_ = 0, followUntil_ = 0;  // realtime seconds
  std::size_t followTry_ = 0;
  std::vector<engine::Vec3> trafficWas_;  // where the old host's traffic was, by id, for this game's to go on from
  bool guestTraffic_ = false;             // this game is a guest: its own traffic is off
  int32_t ownTraffic_ = 0;                // its traffic cars before that
  bool up_ = false;
  std::string automatic_;                  // what getcm gave at the start
  std::vector<std::string> ownAddresses_;  // this machine's addresses, at the start
  bool roomTold_ = false;                  // "Room ready" said for this hosting
  enum class Wish { Quick, Private, Enter };
  Wish wish_ = Wish::Quick;              // the room the next connection asks for
  int32_t enterId_ = 0, enterPass_ = 0;  // Enter: the typed room
  bool inRoom_ = false;                  // Enter: this connection's room game began
  bool wasJoined_ = false;
  int playersInRoom_ = 0;
  std::string connectingTo_;
  std::string message_;
  std::unique_ptr<lan::DiscoveryChannel> discovery_;
  lan::HeardGames heard_;
  double nextAnnounce_ = 0;
  bool left_ = false;
  int ownSlot_ = -1;
  bool placing_ = false;                 // this room's placing has begun
  double placeUntil_ = 0;                // game seconds
  std::optional<engine::Vec3> placed_;   // where the car was put last
  std::optional<engine::Vec3> placeTo_;  // this room's place for it
  int placeSlot_ = -1;                   // the slot it was chosen for
};

}  // namespace lan
