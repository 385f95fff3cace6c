#pragma once
// Fixture for the network tests: a real TCP socket plugin, the test's thread
// as the bridge's main thread, and bounded loops that pump the bridge.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/frame.h"
#include "net/relay_client.h"
#include "net/relay_host.h"
#include "net/relay_protocol.h"
#include "net/relay_user.h"
#include "net/socket_bridge.h"
#include "net/task.h"
#include "platform/socket_asio.h"

namespace nettest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

inline const std::string kHost = "127.0.0.1";

/// Pumps the bridge on this thread (the main thread) until pred holds or the
/// timeout passes; `frame` runs once per pass (a game frame). True if pred held.
inline bool pumpUntil(net::Bridge& bridge, const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s,
                      const std::function<void()>& frame = {}) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    bridge.pump();
    if (frame) frame();
    std::this_thread::sleep_for(200us);
  }
  return true;
}

/// Runs work on another thread while this thread pumps; returns its value.
template <class F>
auto offMain(net::Bridge& bridge, F work, std::chrono::milliseconds timeout = 5s) {
  auto fut = std::async(std::launch::async, std::move(work));
  const bool done = pumpUntil(
      bridge, [&] { return fut.wait_for(0s) == std::future_status::ready; }, timeout);
  EXPECT_TRUE(done) << "off-main work did not finish";
  if (!done)
    pumpUntil(
        bridge, [&] { return fut.wait_for(0s) == std::future_status::ready; }, 60s);
  return fut.get();
}

/// A plain blocking TCP peer (no bridge) speaking frames, every wait bounded.
class RawPeer {
 public:
  explicit RawPeer(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  /// Ends the connection (safe while another thread waits on it; the
  /// descriptor itself goes with the peer).
  void close() { ::shutdown(fd_, SHUT_RDWR); }
  void sendRaw(const Bytes& b) {
    std::size_t off = 0;
    while (off < b.size()) {
      const auto n = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      off += static_cast<std::size_t>(n);
    }
  }
  void sendFrame(const Bytes& payload) {
    Bytes b;
    net::appendInt32(b, static_cast<std::int32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    sendRaw(b);
  }
  /// Exactly n bytes, or nothing when the peer closed or nothing came in time.
  std::optional<Bytes> recvRaw(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    Bytes b(n);
    std::size_t off = 0;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (off < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      const auto got = ::recv(fd_, b.data() + off, n - off, 0);
      if (got <= 0) return std::nullopt;
      off += static_cast<std::size_t>(got);
    }
    return b;
  }
  std::optional<Bytes> recvFrame(std::chrono::milliseconds timeout = 5s) {
    auto head = recvRaw(4, timeout);
    if (!head) return std::nullopt;
    const auto n = net::readInt32(*head, 0);
    if (n == 0) return Bytes{};
    return recvRaw(static_cast<std::size_t>(n), timeout);
  }
  /// True when the relay has closed the connection (EOF within the timeout).
  bool closedByPeer(std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    char c;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        const auto n = ::recv(fd_, &c, 1, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
      }
    }
    return false;
  }
  /// True when nothing arrives within the time.
  bool silentFor(std::chrono::milliseconds t) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(t.count())) == 0;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

/// A bridge of the test's own, made on this thread (its main thread), with
/// the loops above on it.
class WithBridge : public ::testing::Test {
 protected:
  [[nodiscard]] net::Bridge& bridge() { return *bridge_; }
  bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s,
                 const std::function<void()>& frame = {}) {
    return nettest::pumpUntil(*bridge_, pred, timeout, frame);
  }
  template <class F>
  auto offMain(F work, std::chrono::milliseconds timeout = 5s) {
    return nettest::offMain(*bridge_, std::move(work), timeout);
  }

  std::shared_ptr<net::Bridge> bridge_ = std::make_shared<net::Bridge>();
};

/// Real sockets on a bridge of the test's own. TearDown closes what the test
/// left open and waits (bounded) for every worker to end.
class NetTest : public WithBridge {
 protected:
  void SetUp() override {
    plugin_ = platform::makeAsioSocketPlugin();
    bridge_->usePlugin(plugin_.get());
  }

  void TearDown() override {
    if (relay_) {
      relay_->stop(kHost, port_);
      relay_->tables()->closeAll();
    }
    const bool ended =
        pumpUntil([this] { return net::activeWorkers() == 0 && (!relay_ || relay_->tables()->userCount() == 0); }, 20s);
    EXPECT_TRUE(ended) << net::activeWorkers() << " workers still running";
    pumpUntil([] { return false; }, 5ms);
    // A socket the test still holds keeps the bridge: it must not keep a
    // plugin that is gone.
    bridge_->usePlugin(nullptr);
    plugin_.reset();
  }

  /// Opens the listening socket on a free loopback port and returns the port.
  int listen() { return port_ = openPort(); }
  /// The same, for a listening socket the test closes itself.
  int openPort() {
    static std::mt19937 pick(static_cast<unsigned>(::getpid()));
    for (int i = 0; i < 200; ++i) {
      const int port = 20000 + static_cast<int>(pick() % 12000);
      if (bridge_->create(kHost, port)) return port;
    }
    ADD_FAILURE() << "no free port";
    return -1;
  }

  /// A relay on a fresh listening socket; returns its port.
  int startRelay(int timeoutMs = 5000, net::RelayLimits limits = {}) {
    listen();
    relay_ = std::make_unique<net::RelayHost>(bridge_, timeoutMs, 100, limits);
    relay_->start();
    return port_;
  }

  /// The user and room tables of the relay startRelay made.
  [[nodiscard]] net::RelayState& tables() { return *relay_->tables(); }

  std::unique_ptr<net::SocketPlugin> plugin_;
  std::unique_ptr<net::RelayHost> relay_;
  int port_ = -1;
};

}  // namespace nettest
