#include "platform/socket_asio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <asio.hpp>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kMinBufferKiB = 8;
constexpr int kMaxBufferKiB = 4096;
constexpr int kConnectTimeoutMs = 10000;  // when no "sett" was given
// A read takes what has arrived up to this much beyond what it asked for, so
// a frame's length and payload usually come in with one system call.
constexpr std::size_t kReadAhead = 16 << 10;
// A read-ahead buffer that once held a large frame does not keep its memory.
constexpr std::size_t kKeepBuffer = 256 << 10;
constexpr std::uint64_t kWokenTag = std::numeric_limits<std::uint64_t>::max();

bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// One connection. Fields under "state" are guarded by the plugin's mutex;
// the asio socket and timer belong to the I/O thread until the connect or
// accept has settled, after which the descriptor is the plugin's own (fd)
// and is used only under the mutex.
struct Conn {
  explicit Conn(asio::io_context& io, int connId) : sock(io), timer(io), resolver(io), id(connId) {}

  tcp::socket sock;
  asio::steady_timer timer;  // the connect's timeout
  tcp::resolver resolver;
  const int id;

  // state
  int fd = -1;  // once connected; closed by the plugin
  bool pending = true;
  bool connected = false;
  bool closed = false;
  bool peerClosed = false;  // the peer's end of the stream was read
  int timeoutMs = 0;
  int bufferKiB = 0;
  struct Write {
    std::vector<std::uint8_t> bytes;
    std::size_t done = 0;
    Clock::time_point deadline;  // done by then, or the connection fails
  };
  std::deque<Write> writes;  // not yet written out, oldest first
  struct Read {
    int count;
    Clock::time_point deadline;  // done by then, or the connection fails
  };
  std::deque<Read> reads;                          // front is being read
  std::deque<std::vector<std::uint8_t>> finished;  // reads done (the bytes), oldest first
  std::vector<std::uint8_t> in;                    // bytes read from the stream, not yet handed out, from inAt
  std::size_t inAt = 0;
};

class AsioSocketPlugin final : public net::SocketPlugin {
 public:
  AsioSocketPlugin() : work_(asio::make_work_guard(io_)), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    ioThread_ = std::thread([this] { io_.run(); });
  }

  ~AsioSocketPlugin() override {
    std::promise<void> closed;
    {
      std::lock_guard lock(m_);
      std::vector<std::shared_ptr<Conn>> pendingOnes;
      for (auto& [id, c] : conns_) {
        c->closed = true;
        if (c->pending) pendingOnes.push_back(c);
        markLost(*c);
      }
      conns_.clear();
      asio::post(io_, [all = std::move(pendingOnes), acc = std::move(acceptor_), &closed]() mutable {
        for (auto& c : all) closeOnIo(*c);
        if (acc) {
          asio::error_code ec;
          acc->close(ec);
        }
        closed.set_value();
      });
    }
    // Closing aborts every operation, so run() ends by itself once their
    // handlers have run; stop() is the backstop.
    work_.reset();
    closed.get_future().wait_for(std::chrono::seconds(2));
    io_.stop();
    ioThread_.join();
    if (epoll_ >= 0) ::close(epoll_);
  }

  bool Initf(const std::string& name, int portNumber) override {
    if (portNumber < 0 || portNumber > 65535) return false;
    asio::error_code ec;
    tcp::resolver resolver(io_);
    auto results =
        resolver.resolve(name, std::to_string(portNumber), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) return false;
    auto acc = std::make_shared<tcp::acceptor>(io_);
    const tcp::endpoint ep = *results.begin();
    acc->open(ep.protocol(), ec);
    if (ec) return false;
    acc->set_option(tcp::acceptor::reuse_address(true), ec);
    acc->bind(ep, ec);
    if (ec) return false;
    acc->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;

    std::lock_guard lock(m_);
    if (acceptor_) {
      asio::post(io_, [old = acceptor_] {
        asio::error_code e;
        old->close(e);
      });
    }
    acceptor_ = std::move(acc);
    listenHost_ = name;
    listenPort_ = portNumber;
    return true;
  }

  int connect(const std::string& name, int portNumber) override {
    std::lock_guard lock(m_);
    const int id = nextId();
    auto c = std::make_shared<Conn>(io_, id);
    conns_[id] = c;
    if (portNumber < 0 || portNumber > 65535) {
      // The resolver would wrap such a number round to another port (70000
      // reaches 4464): the connect fails instead.
      c->pending = false;
      return id;
    }
    asio::post(io_, [this, c, name, portNumber] { startConnect(c, name, portNumber); });
    return id;
  }

  int accept() override {
    std::lock_guard lock(m_);
    const int id = nextId();
    auto c = std::make_shared<Conn>(io_, id);
    conns_[id] = c;
    if (!acceptor_) {
      c->pending = false;
      return id;
    }
    asio::post(io_, [this, c, acc = acceptor_] {
      acc->async_accept(c->sock, [this, c, acc](const asio::error_code& ec) { settled(c, ec); });
    });
    return id;
  }

  bool getcc(int id) override {
    std::lock_guard lock(m_);
    auto* c = find(id);
    return c && c->pending;
  }

  bool getc(int id) override {
    std::lock_guard lock(m_);
    auto* c = find(id);
    return c && c->connected;
  }

  void Send(int id, const net::SignedBytes& data) override {
    std::vector<std::uint8_t> bytes(data.size());
    std::transform(data.begin(), data.end(), bytes.begin(),
                   [](std::int8_t v) { return static_cast<std::uint8_t>(v + 128); });
    sendBytes(id, bytes.data(), bytes.size());
  }

  void sendBytes(int id, const std::uint8_t* bytes, std::size_t size) override {
    std::lock_guard lock(m_);
    auto* c = find(id);
    if (!c || !c->connected) return;
    std::size_t done = 0;
    if (c->writes.empty() && c->fd >= 0) {
      // Nothing waiting to go out: the kernel takes what it has room for now.
      const auto n = size == 0 ? 0 : ::send(c->fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && !wouldBlock(errno)) {
        fail(*c);
        return;
      }
      done = n > 0 ? static_cast<std::size_t>(n) : 0;
      if (done == size) return;
    }
    c->writes.push_back(Conn::Write{std::vector<std::uint8_t>(bytes + done, bytes + size), 0, deadlineOf(*c)});
    progressWrites(*c);
  }

  bool waits(int id) override {
    std::lock_guard lock(m_);
    auto* c = find(id);
    if (!c) return false;
    progressWrites(*c);
    if (!c->writes.empty() && Clock::now() >= c->writes.front().deadline) fail(*c);
    return !c->writes.empty();
  }

  void Resive(int id, int count) override {
    if (count < 0) return;
    std::lock_guard lock(m_);
    auto* c = find(id);
    if (!c || !c->connected) return;
    c->reads.push_back(Conn::Read{count, deadlineOf(*c)});
    progressReads(*c);
  }

  std::optional<net::SignedBytes> waitr(int id) override {
    std::lock_guard lock(m_);
    auto* c = find(id);
    if (!c) return std::nullopt;
    if (c->finished.empty()) {
      progressReads(*c);
      if (!c->reads.empty() && Clock::now() >= c->reads.front().deadline) fail(*c);
    }
    if (c->finished.empty()) return std::nullopt;
    const auto& got = c->finished.front();
    net::SignedBytes out(got.size());
    std::transform(got.begin(), got.end(), out.begin(),
                   [](std::uint8_t v) { return static_cast<std::int8_t>(static_cast<int>(v) - 128); });
    c->finished.pop_front();
    return out;
  }

  bool waitrBytes(int id, std::uint8_t* out, std::size_t max) override {
    std::lock_guard lock(m_);
    auto* c = find(id);
    if (!c) return false;
    if (c->finished.empty()) {
      progressReads(*c);
      if (!c->reads.empty() && Clock::now() >= c->reads.front().deadline) fail(*c);
    }
    if (c->finished.empty()) return false;
    const auto& got = c->finished.front();
    std::memcpy(out, got.data(), std::min(max, got.size()));
    c->finished.pop_front();
    return true;
  }

  void sett(int id, int t) override {
    std::lock_guard lock(m_);
    if (auto* c = find(id)) c->timeoutMs = std::max(0, t);
  }

  void setbuf(int id, int t) override {
    std::lock_guard lock(m_);
    auto* c = find(id);
    if (!c) return;
    c->bufferKiB = std::clamp(t, kMinBufferKiB, kMaxBufferKiB);
    if (c->fd >= 0) applyBuffers(c->fd, c->bufferKiB);
  }

  void Close(int id) override {
    std::lock_guard lock(m_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    auto c = it->second;
    conns_.erase(it);
    c->closed = true;
    if (c->pending) asio::post(io_, [c] { closeOnIo(*c); });
    markLost(*c);
  }

  void Disposef() override {
    std::lock_guard lock(m_);
    if (!acceptor_ || host != listenHost_ || port != listenPort_) return;
    asio::post(io_, [acc = std::move(acceptor_)] {
      asio::error_code ec;
      acc->close(ec);
    });
    acceptor_.reset();
  }

  int await(Clock::time_point until, int wakeFd, int* ids, int max) override {
    if (epoll_ < 0) return -1;
    if (wakeFd != wakeFd_) {
      if (wakeFd_ >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, wakeFd_, nullptr);
      wakeFd_ = -1;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = kWokenTag;
      if (wakeFd >= 0 && ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd, &ev) == 0) wakeFd_ = wakeFd;
    }
    // A read or write under way that reaches its deadline fails then: the
    // wait ends in time for the caller to ask again.
    if (until > Clock::now()) {
      std::lock_guard lock(m_);
      for (const auto& [id, c] : conns_) {
        if (!c->reads.empty()) until = std::min(until, c->reads.front().deadline);
        if (!c->writes.empty()) until = std::min(until, c->writes.front().deadline);
      }
    }
    const auto now = Clock::now();
    int timeout = 0;
    if (until > now) {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
      timeout = static_cast<int>(std::min<long long>((us + 999) / 1000, std::numeric_limits<int>::max()));
    }
    epoll_event events[64];
    const int n = ::epoll_wait(epoll_, events, std::min(max, 64), timeout);
    int k = 0;
    for (int i = 0; i < n && k < max; ++i) {
      ids[k++] = events[i].data.u64 == kWokenTag ? kWoken : static_cast<int>(events[i].data.u64);
    }
    return k;
  }

 private:
  int nextId() {
    const int id = next_;
    next_ = next_ == std::numeric_limits<int>::max() ? 0 : next_ + 1;
    return id;
  }

  Conn* find(int id) {
    auto it = conns_.find(id);
    return it == conns_.end() ? nullptr : it->second.get();
  }

  // Under the mutex: the connection is gone; nothing more is pending on it.
  // Its descriptor is closed (which also takes it out of the epoll set).
  static void markLost(Conn& c) {
    c.pending = false;
    c.connected = false;
    c.writes.clear();
    c.reads.clear();
    c.in.clear();
    c.inAt = 0;
    if (c.fd >= 0) {
      ::shutdown(c.fd, SHUT_RDWR);
      ::close(c.fd);
      c.fd = -1;
    }
  }
  // Under the mutex: a read or write failed or timed out.
  static void fail(Conn& c) { markLost(c); }

  static void closeOnIo(Conn& c) {
    asio::error_code ec;
    c.resolver.cancel();
    c.timer.cancel();
    c.sock.shutdown(tcp::socket::shutdown_both, ec);
    c.sock.close(ec);
  }

  static void applyBuffers(int fd, int kib) {
    if (kib <= 0) return;
    const int bytes = kib * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }

  // Under the mutex: when a read or write started now must be done.
  static Clock::time_point deadlineOf(const Conn& c) {
    return c.timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(c.timeoutMs) : Clock::time_point::max();
  }

  // Under the mutex: writes out what the kernel takes now, without blocking.
  void progressWrites(Conn& c) {
    while (c.fd >= 0 && !c.writes.empty()) {
      auto& w = c.writes.front();
      if (w.done < w.bytes.size()) {
        const auto n = ::send(c.fd, w.bytes.data() + w.done, w.bytes.size() - w.done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
          if (!wouldBlock(errno)) fail(c);
          return;
        }
        w.done += static_cast<std::size_t>(n);
        if (w.done < w.bytes.size()) return;
      }
      c.writes.pop_front();
    }
  }

  // Under the mutex: hands out the reads whose bytes are there, reading what
  // has arrived without blocking. The peer's end of the stream fails the
  // connection only once a read needs bytes that will never come, so bytes
  // sent just before it are still read.
  void progressReads(Conn& c) {
    while (!c.reads.empty()) {
      const auto want = static_cast<std::size_t>(c.reads.front().count);
      const std::size_t have = c.in.size() - c.inAt;
      if (have >= want) {
        std::vector<std::uint8_t> out(c.in.begin() + static_cast<std::ptrdiff_t>(c.inAt),
                                      c.in.begin() + static_cast<std::ptrdiff_t>(c.inAt + want));
        c.inAt += want;
        c.finished.push_back(std::move(out));
        c.reads.pop_front();
        continue;
      }
      if (c.peerClosed || c.fd < 0) {
        fail(c);
        return;
      }
      // Room for the rest of this read and some read-ahead, at the end.
      if (c.inAt > 0) {
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(c.inAt));
        c.inAt = 0;
      }
      if (c.in.capacity() > kKeepBuffer && want < kKeepBuffer / 4) c.in.shrink_to_fit();
      const std::size_t room = std::max(want - have, kReadAhead);
      c.in.resize(have + room);
      const auto n = ::recv(c.fd, c.in.data() + have, room, MSG_DONTWAIT);
      c.in.resize(have + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n == 0) {
        c.peerClosed = true;
        continue;
      }
      if (n < 0) {
        if (!wouldBlock(errno)) fail(c);
        return;
      }
      if (have + static_cast<std::size_t>(n) < want) return;  // the rest is not there yet
    }
  }

  // I/O thread: a connect or accept has settled. A connected socket's
  // descriptor leaves asio and joins the plugin's epoll set; from now on the
  // plugin's caller reads and writes it.
  void settled(const std::shared_ptr<Conn>& c, const asio::error_code& ec) {
    asio::error_code e;
    c->timer.cancel();
    int fd = -1;
    if (!ec) {
      c->sock.set_option(tcp::no_delay(true), e);
      fd = c->sock.release(e);
      if (e) fd = -1;
    }
    {
      std::lock_guard lock(m_);
      c->pending = false;
      if (fd >= 0 && !c->closed) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        applyBuffers(fd, c->bufferKiB);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = static_cast<std::uint64_t>(static_cast<std::uint32_t>(c->id));
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
        c->fd = fd;
        c->connected = true;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
    if (ec) closeOnIo(*c);
    reportActivity();
  }

  void startConnect(const std::shared_ptr<Conn>& c, const std::string& name, int portNumber) {
    int t;
    {
      std::lock_guard lock(m_);
      if (c->closed) return;
      t = c->timeoutMs;
    }
    c->timer.expires_after(std::chrono::milliseconds(t > 0 ? t : kConnectTimeoutMs));
    c->timer.async_wait([c](const asio::error_code& ec) {
      if (!ec) closeOnIo(*c);  // the connect ends as failed
    });
    c->resolver.async_resolve(name, std::to_string(portNumber), tcp::resolver::numeric_service,
                              [this, c](const asio::error_code& ec, const tcp::resolver::results_type& results) {
                                if (ec) return settled(c, ec);
                                asio::async_connect(
                                    c->sock, results,
                                    [this, c](const asio::error_code& e, const tcp::endpoint&) { settled(c, e); });
                              });
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread ioThread_;
  const int epoll_;  // the connected sockets, for await
  int wakeFd_ = -1;  // the caller's wake descriptor, in the epoll set (await's thread)

  std::mutex m_;  // guards the maps, the acceptor pointer and each Conn's state
  std::unordered_map<int, std::shared_ptr<Conn>> conns_;
  int next_ = 0;
  std::shared_ptr<tcp::acceptor> acceptor_;
  std::string listenHost_;
  int listenPort_ = -1;
};

}  // namespace

std::unique_ptr<net::SocketPlugin> makeAsioSocketPlugin() { return std::make_unique<AsioSocketPlugin>(); }

}  // namespace platform
