#pragma once
// The relay client: one player's side of the relay protocol.
//
// Threads: everything here runs on the main thread (the owner calls Update
// once per frame), except the send and receive workers, which write or read
// one frame each through the bridge. At most one send and one receive are
// unfinished at a time; Update does nothing while either is, so the main
// thread never waits on the network.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/frame.h"
#include "net/socket_bridge.h"
#include "net/task.h"

namespace net {

/// A receiver of values; the lobby receives payloads through it.
template <class T>
class IInvoke {
 public:
  virtual ~IInvoke() = default;
  virtual void Invoke(const T& inner) = 0;
};

class RelayClient {
 public:
  /// The workers: Task<T> returns a T; Task<> (the game's plain Task)
  /// completes with Result() true.
  template <class T = void>
  using Task = detail::Task<T>;
  using Bytes = net::Bytes;
  using Console = std::function<void(const std::string&)>;

  /// Largest frame payload this client reads, bytes. Merged frames hold up to
  /// 20 payloads of the relay's own limit. Main thread; each receive takes
  /// the value it starts with.
  std::int32_t maxFrame = 64 << 20;
  /// Read and write timeout applied to the connection before its first
  /// exchange, milliseconds (0: none). A relay that stays connected but goes
  /// silent then fails the client instead of holding it for ever. Main thread.
  int timeoutMs = 5000;

  /// Values of `isfirst`, the step within the current mode. The numbers are
  /// the ones the state tables use; not every mode passes every step.
  enum State : std::uint8_t {
    kAsk = 0,         // host, quick: start the first receive; guest: print "wait"
    kReadAnswer = 1,  // host: read id and password; quick: read [3] or [4]
    kGotRoom = 2,     // host: id and password read
    kAwaitStart = 3,  // host: answer a waiting frame; guest: receive [1] or [0]
    kCheckStart = 4,  // look at the answer: [1] starts the game
    kPlaying = 5,     // game cycles: one send and one receive per Update
  };
  /// Modes: the first byte of `bstos`, the request.
  enum Mode : std::uint8_t { kHostMode = 0, kGuestMode = 1, kQuickMode = 2 };

  /// console: where `print` writes its lines (nothing: the lines are dropped).
  explicit RelayClient(Console console = {});

  void Start(net::SocketBridge::SocketRef socket);
  void CreateRoom();
  void EnterRoom();
  void Quick();
  void Update();
  void send2(Bytes data);
  void CloseConnection();
  [[nodiscard]] bool hasRoom() const;
  [[nodiscard]] bool isConnect() const;
  [[nodiscard]] bool check() const;
  std::shared_ptr<Task<>> send(const std::optional<Bytes>& bs);
  std::shared_ptr<Task<Bytes>> res();
  void GameR();
  void GameS();
  void print(const std::string& v) const;

  net::SocketBridge::SocketRef WS;    // the connection to the relay
  std::string url;                    // address of an internet relay; nothing reads it
  std::optional<Bytes> bsk;           // the next table to send (set by the owner, cleared when sent)
  IInvoke<Bytes>* resiver = nullptr;  // receiver of incoming payloads; not owned
  std::uint8_t isfirst = kAsk;        // step within the current mode (State)
  bool hasroom = false;               // the request has been sent; never false again
  std::shared_ptr<Task<>> delay;      // while unfinished, game cycles send empty frames
  std::shared_ptr<Task<>> sendt;      // the last send worker
  std::shared_ptr<Task<Bytes>> rest;  // the last receive worker; Result is the last payload
  std::optional<Bytes> bstos;         // the request payload; first byte is the Mode
  std::int32_t id = 0;                // room id: received as host, or set before EnterRoom
  std::int32_t pass = 0;              // room password, the same way
  bool isfailed = false;              // true after CloseConnection

 private:
  // What the send and receive workers report to the main thread.
  struct WorkerFailure {
    std::atomic<bool> failed{false};  // a worker ended by a network failure
    std::mutex m;
    std::string fault;  // a worker ended by a fault in the game (not a network failure)
  };
  [[nodiscard]] Bytes received() const;
  // Wraps a worker's work: a failure closes the connection and is seen by the
  // next Update; the worker itself still ends not completed.
  template <class T, class F>
  std::function<T()> guarded(F work);
  void hostRow();
  void guestRow();
  void quickRow();

  Console console_;
  std::shared_ptr<WorkerFailure> failure_ = std::make_shared<WorkerFailure>();
  const net::SocketBridge::Socket* timed_ = nullptr;  // the socket whose timeout has been applied
};

}  // namespace net
