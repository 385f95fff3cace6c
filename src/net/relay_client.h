#pragma once
// The relay client: one player's side of the relay protocol.
//
// Threads: everything here runs on the main thread (the owner calls Update
// once per frame), except the send and receive workers, which write or read
// one frame each through the bridge. At most one send and one receive are
// unfinished at a time; Update does nothing while either is, so the main
// thread never waits on the network.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/class1.h"
#include "net/frame.h"
#include "net/task.h"

namespace acloc {

/// A receiver of values; the lobby receives payloads through it.
template <class T>
class IInvoke {
 public:
  virtual ~IInvoke() = default;
  virtual void Invoke(const T& inner) = 0;
};

class GameManager {
 public:
  /// The workers: Task<T> returns a T; Task<> (the game's plain Task)
  /// completes with Result() true.
  template <class T = void>
  using Task = detail::Task<T>;
  using Bytes = net::Bytes;
  using Console = std::function<void(const std::string&)>;

  /// Largest frame payload the client reads, bytes (a setting). Merged frames
  /// hold up to 20 payloads of the relay's own limit.
  static std::atomic<std::int32_t> maxFrame;

  /// console: where `print` writes its lines (nothing: the lines are dropped).
  explicit GameManager(Console console = {});

  void Start(ClassLibrary1::Class1::SocketRef socket);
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

  ClassLibrary1::Class1::SocketRef WS;
  std::string url;
  std::optional<Bytes> bsk;
  IInvoke<Bytes>* resiver = nullptr;  // not owned
  std::uint8_t isfirst = 0;
  bool hasroom = false;
  std::shared_ptr<Task<>> delay;
  std::shared_ptr<Task<>> sendt;
  std::shared_ptr<Task<Bytes>> rest;
  std::optional<Bytes> bstos;
  std::int32_t id = 0;
  std::int32_t pass = 0;
  bool isfailed = false;

 private:
  [[nodiscard]] Bytes received() const;
  void hostRow();
  void guestRow();
  void quickRow();

  Console console_;
};

}  // namespace acloc
