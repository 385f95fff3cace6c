#pragma once
// The socket plugin: the game's only way to real sockets.
//
// The bridge (net::Bridge) calls these operations on the main thread
// only. Every operation returns at once; connects, accepts, writes and reads
// complete in the background, and the bridge polls for them ("getcc", "waits",
// "waitr"). Sockets are named by integer ids; an id the plugin does not know
// (-1 included) is harmless: queries answer false or nothing, actions do
// nothing.
//
// Data travels as signed values: the bridge hands over each game byte b as
// b - 128, and the plugin writes the byte v + 128 for each value v, so the
// bytes on the wire are the game's own bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace net {

using SignedBytes = std::vector<std::int8_t>;

class SocketPlugin {
 public:
  virtual ~SocketPlugin() = default;

  /// Opens the one listening socket on that computer name and port; false
  /// when it cannot be opened (the caller tries again).
  [[nodiscard]] virtual bool Initf(const std::string& host, int port) = 0;
  /// Id of a new outgoing connection; the connection is made in the background.
  [[nodiscard]] virtual int connect(const std::string& host, int port) = 0;
  /// Id of the next connection to arrive on the listening socket.
  [[nodiscard]] virtual int accept() = 0;
  /// True while the connect or accept behind that id is still pending.
  [[nodiscard]] virtual bool getcc(int id) = 0;
  /// True while that id is a connected socket.
  [[nodiscard]] virtual bool getc(int id) = 0;
  /// Starts writing all of data, in order.
  virtual void Send(int id, const SignedBytes& data) = 0;
  /// True while the last write started on that id is in progress.
  [[nodiscard]] virtual bool waits(int id) = 0;
  /// Starts reading exactly count bytes.
  virtual void Resive(int id, int count) = 0;
  /// Nothing while the last read started on that id is in progress (or when
  /// there is no finished read); then the values read.
  [[nodiscard]] virtual std::optional<SignedBytes> waitr(int id) = 0;
  /// Read and write timeout, milliseconds.
  virtual void sett(int id, int t) = 0;
  /// Socket buffer size, KiB.
  virtual void setbuf(int id, int t) = 0;
  /// Closes that socket.
  virtual void Close(int id) = 0;
  /// Closes the listening socket named by `host` and `port`.
  virtual void Disposef() = 0;

  /// The static fields "host" and "port", written before "Disposef".
  std::string host;
  int port = 0;

  /// Not plugin calls: "Send" and "waitr" in the game's own bytes, for a
  /// plugin that can skip making the arrays of signed values. sendBytes does
  /// what "Send" of each byte b as b - 128 does; waitrBytes answers false
  /// where "waitr" answers nothing, else puts the values read, mapped back to
  /// bytes (v + 128), at out (at most max of them) and answers true.
  virtual void sendBytes(int id, const std::uint8_t* bytes, std::size_t size) {
    SignedBytes v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::int8_t>(static_cast<int>(bytes[i]) - 128);
    Send(id, v);
  }
  [[nodiscard]] virtual bool waitrBytes(int id, std::uint8_t* out, std::size_t max) {
    auto v = waitr(id);
    if (!v) return false;
    const std::size_t n = v->size() < max ? v->size() : max;
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(static_cast<int>((*v)[i]) + 128);
    return true;
  }

  /// Not a plugin call: lets the thread that calls the plugin (the bridge's
  /// main thread) sleep on the sockets themselves. Waits until a connected
  /// socket may have made progress (bytes arrived, room to write, the peer
  /// gone), until `wakeFd` (a descriptor the caller owns, such as an eventfd)
  /// is readable, until a read or write under way reaches its deadline, or
  /// until `until` (in the past: only looks). Writes the ids that may have
  /// made progress into ids (at most max; kWoken for wakeFd, which the caller
  /// then drains) and returns how many. -1: this plugin cannot wait so (the
  /// caller sleeps by other means and asks every socket again each time).
  static constexpr int kWoken = -2;
  [[nodiscard]] virtual int await(std::chrono::steady_clock::time_point until, int wakeFd, int* ids, int max) {
    (void)until;
    (void)wakeFd;
    (void)ids;
    (void)max;
    return -1;
  }

  /// Set by the bridge (nothing: none): the plugin calls it, from any
  /// thread, each time something it was asked for may have finished that
  /// `await` does not report (a connect or accept settled). It is not a
  /// plugin call; it only tells the bridge that asking again is worth it
  /// now. Once setActivity has returned, the hook it replaced is no longer
  /// running and is never called again, so its bridge may go.
  void setActivity(std::function<void()> hook) {
    std::lock_guard lock(activityLock_);
    activity_ = std::move(hook);
  }

 protected:
  void reportActivity() {
    std::lock_guard lock(activityLock_);
    if (activity_) activity_();
  }

 private:
  std::mutex activityLock_;
  std::function<void()> activity_;
};

}  // namespace net
