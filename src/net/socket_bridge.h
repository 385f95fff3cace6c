#pragma once
// The socket plugin bridge: every plugin call is made on the main thread.
//
// A call made on the main thread goes straight to the plugin. A call made on
// any other thread is appended, as an action, to a queue (the global queue, or
// the socket's own queue) and its caller blocks until the main thread's pump
// (`pump`) has carried it out; the pump wakes exactly that caller. The pump
// runs as soon as a call is queued, also between frames.
//
// A call that polls the plugin until something has happened (a write has
// gone out, a read has come in, a connect or accept is no longer pending)
// does its polling on the main thread, one poll per run of its queue, and its
// caller sleeps until the poll succeeds: waiting threads cost nothing while
// they wait.
//
// Threads: the bridge's state belongs to the main thread, except the queues
// and run counters, which any thread appends to / reads under the locks
// described beside them. Locks: a socket's own lock is taken before the
// global lock, and only the pump nests them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "net/blocking_monitor.h"
#include "net/socket_plugin.h"

namespace net {

/// The failures a network loop expects and owns: a connection that is gone,
/// a plugin call that failed, a frame or request that breaks the protocol.
/// The loops catch this family only; anything else is a fault in the game and
/// is reported on the console.
class NetworkFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A read or write on a connection that is gone (closed, lost or timed out).
class ConnectionLost : public NetworkFailure {
 public:
  ConnectionLost() : NetworkFailure("connection lost") {}
};

/// A queued plugin call behind a read or write failed or was dropped.
class PluginCallFailed : public NetworkFailure {
 public:
  using NetworkFailure::NetworkFailure;
};

namespace detail {
struct Waiter;
struct BridgeState;

// One queued call. `step` makes the plugin calls; it answers true when the
// call is finished, false when it polls and wants to run again at the next
// run of its queue. `waiter` is woken once the call is finished or dropped
// (nothing: nobody waits).
struct Call {
  std::function<bool()> step;
  Waiter* waiter = nullptr;
  // The plugin socket id whose progress the step waits for (-1: none). A
  // call that polled and is not done is asked again only once that socket
  // (or the plugin as a whole) may have made progress.
  int watch = -1;
  bool parked = false;     // has polled at least once
  std::uint32_t seen = 0;  // the socket's progress count when it last polled
  std::uint32_t gen = 0;   // the bridge's "ask everyone again" count then
};

// One queue of calls with its lock and run counter.
struct Queue {
  net::BlockingMonitor loc;               // guards frameact
  std::atomic<std::int32_t> iprosses{0};  // written by the main thread under loc
  std::vector<Call> frameact;             // the queue
  std::vector<Call> running;              // the run in progress (main thread; kept to reuse its memory)
  std::vector<Call> again;                // the run's polls that go on (main thread)

  // Main thread: runs the calls in order; a failing call ends the run (the
  // rest are dropped, their callers woken as not run); a call that polls goes
  // back into the queue for the next run; the counter advances in every case.
  // Takes loc while it takes the calls and puts the polls back.
  void run(BridgeState& bridge);
  // Off the main thread: appends and blocks until the call has finished.
  // False when it was dropped (it, or a call before it in the same run, failed).
  bool callAndWait(BridgeState& bridge, std::function<bool()> step, int watch = -1);
  // Appends a call that nobody waits for.
  void post(BridgeState& bridge, std::function<void()> action);
};
}  // namespace detail

/// The socket bridge: its state and its operations. The documents give the
/// bridge static state shared by the whole process (the socket table, the
/// global lock, queue and run counter, the plugin, the main thread); here
/// that state is one object owned by the engine (bridgeOf), which every
/// caller of that engine reaches, so the game's threads share one bridge as
/// described. A thread that calls it off the main thread is handed a share
/// when it is made, and every socket holds one: the bridge outlives whoever
/// may still wait on it. Always owned by a std::shared_ptr (std::make_shared,
/// or the engine's services). Its creation records the creating thread as the
/// main thread.
class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  class Socket;
  using SocketRef = std::shared_ptr<Socket>;
  static constexpr int kSlots = 80;

  Bridge();
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  /// Installs the plugin the bridge talks to (nullptr: none; calls then fail).
  /// The plugin must outlive every call made through the bridge, and is
  /// detached (usePlugin(nullptr)) before it goes. Main thread.
  void usePlugin(net::SocketPlugin* plugin);

  /// Opens the listening socket; false when the plugin could not.
  [[nodiscard]] bool create(const std::string& host, int port);
  /// A new outgoing connection, once its connect is no longer pending; reads
  /// as not connected when the connect failed or no slot of `sockets` was free.
  [[nodiscard]] SocketRef connect(const std::string& host, int port);
  /// The next incoming connection, once it has arrived (or the accept failed).
  [[nodiscard]] SocketRef accept();
  /// Closes the listening socket opened by create(host, port).
  void destroy(const std::string& host, int port);
  /// Records the calling thread as the main thread.
  void ins();
  /// Runs the global queue once. Main thread, global lock held.
  void runQueue();
  /// True when the calling thread is not the main thread.
  [[nodiscard]] bool addThreadMerge() const;
  /// The global lock as a truth value: held by this thread / acquire, release.
  [[nodiscard]] bool xloc() const;
  void xloc(bool acquire);
  /// The plugin; throws std::logic_error when none is installed.
  [[nodiscard]] net::SocketPlugin& js() const;
  /// The pump: runs the global queue four times and every registered socket's
  /// own queue once. Main thread only.
  void pump();

  /// Runs `action` on the main thread (directly when already there, else
  /// through the global queue) and waits for it. For tools and tests.
  void onMain(const std::function<void()>& action);
  /// Threads waiting right now for a call to be carried out by the pump.
  [[nodiscard]] int waitingCallers() const;
  /// Any thread: there is work for the pump (a call was queued, or the
  /// plugin reported activity).
  void wakePump();
  /// Main thread, for a loop that runs the pump itself instead of every
  /// millisecond: sleeps until work has arrived since the last pump began, or
  /// until `until`. Waiting callers and polls then cost nothing while nothing
  /// happens, and a call is carried out as soon as it is queued. With a
  /// plugin that can wait on its sockets itself, this thread sleeps on them:
  /// bytes that arrive for a read under way wake it directly, and only the
  /// calls whose sockets made progress are asked again.
  void waitForWork(std::chrono::steady_clock::time_point until);
  /// The same, with `until` in seconds from now (for the engine's pacing).
  void waitForWorkFor(double seconds);
  /// Pumps run since this bridge was made (main thread).
  [[nodiscard]] std::uint64_t pumps() const;
  /// Number of sockets registered now. Main thread only.
  [[nodiscard]] int registeredCount() const;
  /// The global run counter.
  [[nodiscard]] std::int32_t iprosses() const;

 private:
  friend class Socket;
  // A socket with its registration queued (registered at once on the main
  // thread). holdsGlobalLock: the caller already holds the global lock.
  SocketRef makeSocket(bool viaGlobalQueue, bool holdsGlobalLock);
  SocketRef openSocket(bool accepted, const std::function<int()>& open);

  std::unique_ptr<detail::BridgeState> s_;
};

/// The engine's bridge, made on first use and kept in its services for the
/// rest of the run. Main thread.
[[nodiscard]] std::shared_ptr<Bridge> bridgeOf(engine::Engine& engine);

/// The component that runs the pump of its engine's bridge: one scene object
/// carries it; at creation it keeps that object alive across scene loads and
/// has the engine run `pump` between frames and while the game is paused:
/// on a real clock on demand (the engine's pacing sleeps in waitForWork and
/// the pump runs whenever it wakes, and once a frame), on a virtual clock
/// every 0.001 s. Its creation records the engine's thread as the main
/// thread.
class SocketBridge : public engine::Component {
  VANTOREL_COMPONENT(SocketBridge, "Class1")

 public:
  using Socket = Bridge::Socket;
  using SocketRef = Bridge::SocketRef;
  static constexpr int kSlots = Bridge::kSlots;

  void awake() override;
};

/// The handle of one plugin socket. Made only by Bridge::connect/accept; it
/// holds a share of its bridge.
/// Calls may come from any thread; they are carried out on the main thread.
/// Destroying a socket that is still open closes it.
class Bridge::Socket : public std::enable_shared_from_this<Bridge::Socket> {
 public:
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  /// Writes all of bs; throws ConnectionLost when the connection is gone, and
  /// PluginCallFailed when a plugin call behind it failed.
  void Send(const std::vector<std::uint8_t>& bs);
  void Send(const std::uint8_t* data, std::size_t size);
  /// Reads bs.size() bytes into bs and returns it; throws ConnectionLost when
  /// the connection is gone before they have arrived, and PluginCallFailed
  /// when a plugin call behind it failed.
  std::vector<std::uint8_t>& Receive(std::vector<std::uint8_t>& bs);
  /// The same, into size bytes at data.
  void Receive(std::uint8_t* data, std::size_t size);

  /// How a hand-over of frames ended (Frames, ReceiveFrame). kNotConnected:
  /// the connection read as not connected and nothing was done; kLost: it
  /// was lost on the way; kFailed: a plugin call failed or was dropped.
  enum class FrameRead { kDone, kNotConnected, kLost, kNegative, kTooLong, kTimedOut, kFailed };
  /// One hand-over to the main thread that does, in this order: ask whether
  /// the connection is connected ("getc", if checkConnected), write one
  /// frame (if sends), read one frame (if receive is set). The plugin calls
  /// are the ones the separate Connected, Send and Receive calls would make.
  struct FrameIo {
    bool checkConnected = false;
    bool sends = false;
    const std::uint8_t* send = nullptr;
    std::size_t sendSize = 0;
    std::vector<std::uint8_t>* receive = nullptr;
    std::int32_t maxLength = 0;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  };
  [[nodiscard]] FrameRead Frames(const FrameIo& io);
  /// One frame in one call: the 4 length bytes ("Resive" 4, "waitr" until
  /// they are there), then, for a length from 1 to maxLength, the payload
  /// ("Resive" n, "waitr") into payload, whose memory is reused. The two
  /// reads are the ones a Receive each would make; they are carried out one
  /// after the other in one hand-over to the main thread. deadline: when the
  /// whole frame must be there (time_point::max(): no deadline); each read is
  /// given the time that is left as its timeout. payload holds the frame's
  /// payload only for kDone. kNegative: only the length was read, the
  /// connection stays as it was; for kTooLong and kTimedOut the caller
  /// closes it.
  [[nodiscard]] FrameRead ReceiveFrame(std::vector<std::uint8_t>& payload, std::int32_t maxLength,
                                       std::chrono::steady_clock::time_point deadline);
  /// One frame in one call: the 4 length bytes ("Send", "waits" until
  /// written), then the payload if not empty ("Send", "waits"). Throws as Send.
  void SendFrame(const std::uint8_t* payload, std::size_t size);
  [[nodiscard]] bool Connected();
  [[nodiscard]] bool getc();
  [[nodiscard]] bool getcc();
  [[nodiscard]] bool waits();
  [[nodiscard]] std::optional<net::SignedBytes> waitr();
  void Receivee(int count);
  void sett(int t);
  /// The last timeout given to sett, milliseconds (0: none given).
  [[nodiscard]] int timeout() const { return timeoutMs_.load(std::memory_order_relaxed); }
  void setbuf(int t);
  void Close();
  void Dispose() { Close(); }
  /// Asks getcc until the connect or accept behind this socket is no longer
  /// pending (what connect and accept do before they return).
  void waitNotPending();
  /// Runs the own queue once. Main thread, own lock held.
  void runQueue();
  /// Queues the removal of this socket from `sockets` (does not wait).
  void queueRemoval();
  [[nodiscard]] bool xloc() const;
  void xloc(bool acquire);

  /// The plugin's id; -1 before the plugin answered and after Close.
  std::atomic<std::int32_t> id{-1};
  /// The slot in `sockets` once registered (main thread).
  std::int32_t idprime = -1;
  /// true: off-main calls go through the global queue; false: the own queue.
  const bool addThreadMerge2;

 private:
  friend class Bridge;
  struct Token {};

 public:
  Socket(Token, std::shared_ptr<Bridge> bridge, bool viaGlobalQueue)
      : addThreadMerge2(viaGlobalQueue), bridge_(std::move(bridge)) {}

 private:
  // Carries out step on the main thread: at once when called there (polling
  // in a tight loop until it finishes), else through the queue this socket
  // uses, waiting for it. False when the queued call was dropped.
  bool call(std::function<bool()> step);
  // A call with no polling: runs action once.
  bool callOnce(const std::function<void()>& action);
  // Pump, step 4: runs the own queue; calls left in it while the socket is no
  // longer registered move to the global queue, which always runs.
  void runOwn();

  const std::shared_ptr<Bridge> bridge_;
  detail::Queue own_;
  std::atomic<int> timeoutMs_{0};
  std::mutex sendLock_;                          // one frame written at a time; guards sendHead_
  std::uint8_t sendHead_[4] = {0, 0, 0, 0};      // the length of the frame being written
  std::atomic<bool> registered_{false};          // in `sockets` now
  std::atomic<bool> registrationFailed_{false};  // no slot was free
};

}  // namespace net
