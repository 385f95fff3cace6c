#pragma once
// The relay: one RelayUser per accepted connection, rooms (Game) of one host and
// up to 19 guests, quick match, and merged frames.
//
// State: the user table, the room table and the quick match belong to one
// relay (RelayState), made by whoever runs it (RelayHost) and shared with
// every connection it accepts: two relays in one process keep their rooms
// apart, and the tables outlive the last worker that uses them.
//
// Threads: every RelayUser runs `websocket` on a worker thread of its own, which
// owns the RelayUser; a room's host flow and guest flows run on the worker
// threads of those users. Frame I/O goes through the bridge (SocketBridge), whose
// calls from these threads are carried out by the main thread's pump.
// Locks: user table, room table, quick match (quick before room table), each
// room's `Owaitforuser`, each user's exchange lock; none is held while
// waiting for the network.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/monitor.h"
#include "net/frame.h"
#include "net/socket_bridge.h"
#include "net/task.h"

namespace net {

/// The relay's pacing constant.
class RelayPacing {
 public:
  /// The relay's basic sleep, milliseconds.
  static constexpr int core1 = 3;
};

/// The relay's limits, given to each connection by whoever accepts it (the
/// relay's RelayHost); they never change while the connection runs.
struct RelayLimits {
  /// Largest frame payload the relay reads, bytes (default 1 MiB). A longer
  /// length ends that connection without allocating it.
  std::int32_t maxFrame = 1 << 20;
  /// How long a guest waits for its room's start, milliseconds counted in
  /// steps of core1 + 5.
  int guestWaitMs = 20000;
};

class RelayUser;
class RelayState;

namespace detail {

// A table whose entries take the lowest free slot and which grows by 35 slots
// when full; the slot number is the entry's id.
template <class T>
struct SlotTable {
  static constexpr std::size_t kGrowth = 35;
  engine::Monitor locer;
  std::vector<std::shared_ptr<T>> startups = std::vector<std::shared_ptr<T>>(kGrowth);

  int add(std::shared_ptr<T> entry);
  // Frees the slot; with `only`, only while it still holds that entry.
  void remove(int id, const T* only);
  // Throws std::out_of_range for an id outside the table.
  std::shared_ptr<T> get(int id);
  [[nodiscard]] int size();
};

}  // namespace detail

class RelayUser : public std::enable_shared_from_this<RelayUser> {
 public:
  using Bytes = net::Bytes;
  using SocketRef = net::SocketBridge::SocketRef;
  class Game;

  /// A connection of that relay (it holds a share of its tables).
  explicit RelayUser(std::shared_ptr<RelayState> relay, RelayLimits given = {})
      : limits(given), relay_(std::move(relay)) {}

  const RelayLimits limits;
  /// The relay this connection belongs to.
  [[nodiscard]] RelayState& relay() const { return *relay_; }

  /// Takes the connection: a user-table slot as `id`, then a worker that runs
  /// `websocket`. Returns the worker.
  std::shared_ptr<detail::Task<>> run(SocketRef WS);
  /// The per-connection loop (worker thread).
  void websocket();

  void send(const std::optional<Bytes>& bs);
  void send(const Bytes& bs);
  [[nodiscard]] Bytes res();
  [[nodiscard]] Bytes reswait();
  void Send(const std::optional<Bytes>& bs);
  [[nodiscard]] Bytes Resive();
  [[nodiscard]] Bytes action(const std::optional<Bytes>& bs);

  // The user table and the quick-match lock are statics of the user class in
  // the game's design; here they are the tables of this user's relay, so
  // every connection of one relay sees the same ones.
  int addstartup(std::shared_ptr<RelayUser> user);
  void deletestartup(int id);
  [[nodiscard]] std::shared_ptr<RelayUser> getstartup(int id);
  [[nodiscard]] bool LOK() const;
  void LOK(bool acquire);
  [[nodiscard]] bool startuplock() const;
  void startuplock(bool acquire);
  [[nodiscard]] bool blocked() const;
  void blocked(bool acquire);

  /// The connection, or nothing once disposed.
  [[nodiscard]] SocketRef ws() const;
  /// True while the connection waits for its next request (connected and
  /// not in a room: new, idling between rooms, or trickling a request in).
  [[nodiscard]] bool waitingForRequest() const { return waiting_.load() && !closing_.load(); }
  /// Since when it has waited, steady-clock nanoseconds (while waiting).
  [[nodiscard]] std::int64_t waitingSince() const { return waitingSince_.load(); }
  /// Closes this user's connection (any thread); its worker then ends.
  void closeConnection();

  std::int32_t id = -1;
  std::shared_ptr<detail::Task<>> task;

 private:
  friend class Game;
  void dispose();                        // closes and drops the connection (worker thread)
  void createRoom();                     // request [0]: host a new room
  void enterRoom(const Bytes& request);  // request [1, id, pass]: join a room
  void quick();                          // request [2]: quick match
  // Reads one frame into in_ (worker thread); the frame must be there within
  // the connection's timeout, and by deadline.
  const Bytes& read(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

  // A game cycle: false when the connection reads as not connected (or is
  // gone); else writes out (if given) and reads the next frame into in_.
  bool exchange(const Bytes* out);

  const std::shared_ptr<RelayState> relay_;  // the tables this connection is served from
  Bytes in_;                                 // the last frame read (worker thread), its memory reused
  Bytes out_;                                // the last merged frame built (worker thread), its memory reused

  std::atomic<bool> waiting_{false};           // in reswait (any thread reads it)
  std::atomic<bool> closing_{false};           // closeConnection was called
  std::atomic<std::int64_t> waitingSince_{0};  // when reswait began, steady-clock nanoseconds
  mutable std::mutex wsLock_;                  // guards WS against closeConnection from other threads
  SocketRef WS;                                // the connection; nothing once disposed
  engine::Monitor blockedo;                    // the exchange lock of Send, Resive and action
};

class RelayUser::Game : public std::enable_shared_from_this<RelayUser::Game> {
 public:
  static constexpr int kGuests = 19;
  static constexpr int kSlots = kGuests + 1;
  static constexpr std::size_t kSegment = 24;

  /// Makes a room with that host: waiting for a user, a fresh password, a
  /// room-table slot of the host's relay as its id.
  [[nodiscard]] static std::shared_ptr<Game> make(std::shared_ptr<RelayUser> host);

  // The room table is a static of the room class in the game's design; here
  // it is the table of the relay this room's host belongs to.
  int addg(std::shared_ptr<Game> room);
  void deleteg(int id);
  /// The room in that slot of this room's relay, or nothing; throws
  /// std::out_of_range for an id outside the room table.
  [[nodiscard]] std::shared_ptr<Game> getg(int id);
  [[nodiscard]] bool startuplock() const;
  void startuplock(bool acquire);

  void RunHost();
  void RunGuest(const std::shared_ptr<RelayUser>& user);
  void CloseHost();
  void CloseGuest();
  [[nodiscard]] Bytes getbs(int i) const;
  /// The same into out, reusing its memory.
  void getbs(int i, Bytes& out) const;
  void passError(RelayUser& user);

  [[nodiscard]] bool waitforuser() const { return Swaitforuser.load(); }
  void waitforuser(bool v);

  std::int32_t id = -1;
  std::shared_ptr<RelayUser> host;
  std::int32_t pass = 0;

 private:
  struct GuestTable {
    std::mutex m;  // taking and clearing slots
    std::array<std::shared_ptr<RelayUser>, kGuests> slots;
  };
  Game() = default;
  [[nodiscard]] std::shared_ptr<GuestTable> guestTable() const;
  void storeFrame(int slot, const Bytes& payload);

  std::atomic<bool> Swaitforuser{true};  // stored value of waitforuser: the host waits for a first guest
  engine::Monitor Owaitforuser;          // every write of Swaitforuser is made under this lock
  mutable std::mutex data_;              // the guest-table pointer and BINMAIN slots
  std::shared_ptr<GuestTable> guest;     // guest slots while the game runs; nothing before and after
  // Latest payload of each participant: slot 0 the host, slot k + 1 guest
  // slot k; empty for nothing. Each slot keeps its memory from frame to frame.
  std::array<Bytes, kSlots> BINMAIN;
};

/// One relay's state: the user and room tables, the quick match and where
/// the relay reports. Made by the relay that runs it and shared by every
/// connection and room of that relay (each user holds a share), so it lasts
/// as long as the last of its workers. Any thread.
class RelayState {
 public:
  RelayState() = default;
  RelayState(const RelayState&) = delete;
  RelayState& operator=(const RelayState&) = delete;

  /// Closes every connection of this relay (any thread); their workers then end.
  void closeAll();
  /// Users in this relay's table now.
  [[nodiscard]] int userCount();
  /// The room in that slot, or nothing; throws std::out_of_range for an id
  /// outside the room table.
  [[nodiscard]] std::shared_ptr<RelayUser::Game> room(int id);
  /// Slots in the room table (free ones included).
  [[nodiscard]] int roomTableSize();

  /// Where this relay reports a fault in the game (not a network failure)
  /// that ended a connection: one console line. Nothing set: standard error.
  void reportTo(std::function<void(const std::string&)> sink);
  void report(const std::string& line);

 private:
  friend class RelayUser;
  friend class RelayUser::Game;
  detail::SlotTable<RelayUser> users;
  detail::SlotTable<RelayUser::Game> rooms;
  engine::Monitor LOKOB;  // the quick-match lock: guards CG, LG, PA
  std::int32_t CG = 0;    // quick-match counter: requests sent to the current quick room (wraps after 21)
  std::int32_t LG = 0;    // id of the current quick room
  std::int32_t PA = 0;    // password of the current quick room
  std::mutex sinkLock_;   // guards sink_
  std::function<void(const std::string&)> sink_;
  std::mutex passLock_;            // guards passSource_
  std::random_device passSource_;  // room passes
  [[nodiscard]] std::int32_t drawPassword();
};

}  // namespace net
