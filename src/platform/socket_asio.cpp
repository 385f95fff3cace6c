#include "platform/socket_asio.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <asio.hpp>

#include <sys/socket.h>

#include <cerrno>

namespace platform {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kMinBufferKiB = 8;
constexpr int kMaxBufferKiB = 4096;
constexpr int kConnectTimeoutMs = 10000;  // when no "sett" was given

// One connection. Fields under "state" are guarded by the plugin's mutex; the
// socket, the timers and the buffers belong to the I/O thread.
struct Conn {
  explicit Conn(asio::io_context& io) : sock(io), readTimer(io), writeTimer(io), resolver(io) {}

  tcp::socket sock;
  asio::steady_timer readTimer;
  asio::steady_timer writeTimer;
  tcp::resolver resolver;

  // state
  bool pending = true;
  bool connected = false;
  bool closed = false;
  int timeoutMs = 0;
  int bufferKiB = 0;
  struct Write {
    std::vector<std::uint8_t> bytes;
    Clock::time_point deadline;  // done by then, or the connection fails
  };
  std::deque<Write> writes;  // not yet started
  bool writeBusy = false;    // one write is on the I/O thread
  struct Read {
    int count;
    std::vector<std::uint8_t> prefix;  // bytes already read at once by Resive
    Clock::time_point deadline;        // done by then, or the connection fails
  };
  std::deque<Read> reads;                 // front is being read
  std::deque<net::SignedBytes> finished;  // reads done, oldest first

  // I/O thread
  std::vector<std::uint8_t> writeBuf;
  std::size_t written = 0;
  Clock::time_point writeDeadline;
  std::vector<std::uint8_t> readBuf;
  std::size_t readDone = 0;
  Clock::time_point readDeadline;
  bool writeActive = false;
  bool readActive = false;
};

class AsioSocketPlugin final : public net::SocketPlugin {
 public:
  AsioSocketPlugin() : work_(asio::make_work_guard(io_)) {
    ioThread_ = std::thread([this] { io_.run(); });
  }

  ~AsioSocketPlugin() override {
    std::promise<void> closed;
    {
      std::lock_guard lock(m_);
      for (auto& [id, c] : conns_) {
        markLost(*c);
        c->closed = true;
      }
      auto all = std::move(conns_);
      conns_.clear();
      asio::post(io_, [all = std::move(all), acc = std::move(acceptor_), &closed]() mutable {
        for (auto& [id, c] : all) closeOnIo(*c);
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
    auto c = std::make_shared<Conn>(io_);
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
    auto c = std::make_shared<Conn>(io_);
    conns_[id] = c;
    if (!acceptor_) {
      c->pending = false;
      return id;
    }
    asio::post(io_, [this, c, acc = acceptor_] {
      acc->async_accept(c->sock, [this, c, acc](const asio::error_code& ec) {
        if (!ec) configure(*c);
        {
          std::lock_guard done(m_);
          c->pending = false;
          c->connected = !ec && !c->closed;
        }
        reportActivity();
      });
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
    std::lock_guard lock(m_);
    auto c = findShared(id);
    if (!c || !c->connected) return;
    if (!c->writeBusy && c->writes.empty()) {
      // Nothing queued: write what the kernel takes now, without blocking
      // (the socket stays open while the mutex is held).
      const auto n = ::send(c->sock.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(bytes.size())) return;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        markLost(*c);
        asio::post(io_, [c] { closeOnIo(*c); });
        return;
      }
      if (n > 0) bytes.erase(bytes.begin(), bytes.begin() + n);
    }
    c->writes.push_back(Conn::Write{std::move(bytes), deadlineOf(*c)});
    asio::post(io_, [this, c] { pumpWrite(c); });
  }

  bool waits(int id) override {
    std::lock_guard lock(m_);
    auto* c = find(id);
    return c && (c->writeBusy || !c->writes.empty());
  }

  void Resive(int id, int count) override {
    if (count < 0) return;
    std::lock_guard lock(m_);
    auto c = findShared(id);
    if (!c || !c->connected) return;
    Conn::Read r{count, {}, deadlineOf(*c)};
    if (c->reads.empty() && count > 0) {
      // No read in flight: take what has already arrived, without blocking.
      r.prefix.resize(static_cast<std::size_t>(count));
      const auto n = ::recv(c->sock.native_handle(), r.prefix.data(), r.prefix.size(), MSG_DONTWAIT);
      if (n == count) {
        c->finished.push_back(toSigned(r.prefix));
        return;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        markLost(*c);
        asio::post(io_, [c] { closeOnIo(*c); });
        return;
      }
      r.prefix.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    c->reads.push_back(std::move(r));
    asio::post(io_, [this, c] { pumpRead(c); });
  }

  std::optional<net::SignedBytes> waitr(int id) override {
    std::lock_guard lock(m_);
    auto* c = find(id);
    if (!c || c->finished.empty()) return std::nullopt;
    auto out = std::move(c->finished.front());
    c->finished.pop_front();
    return out;
  }

  void sett(int id, int t) override {
    std::lock_guard lock(m_);
    if (auto* c = find(id)) c->timeoutMs = std::max(0, t);
  }

  void setbuf(int id, int t) override {
    std::lock_guard lock(m_);
    auto c = findShared(id);
    if (!c) return;
    c->bufferKiB = std::clamp(t, kMinBufferKiB, kMaxBufferKiB);
    asio::post(io_, [this, c] { applyBuffers(*c); });
  }

  void Close(int id) override {
    std::lock_guard lock(m_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    auto c = it->second;
    conns_.erase(it);
    markLost(*c);
    c->closed = true;
    asio::post(io_, [c] { closeOnIo(*c); });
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
  std::shared_ptr<Conn> findShared(int id) {
    auto it = conns_.find(id);
    return it == conns_.end() ? nullptr : it->second;
  }

  // Under the mutex: the connection is gone; nothing more is pending on it.
  static void markLost(Conn& c) {
    c.pending = false;
    c.connected = false;
    c.writes.clear();
    c.writeBusy = false;
    c.reads.clear();
  }

  static void closeOnIo(Conn& c) {
    asio::error_code ec;
    c.resolver.cancel();
    c.readTimer.cancel();
    c.writeTimer.cancel();
    c.sock.shutdown(tcp::socket::shutdown_both, ec);
    c.sock.close(ec);
  }

  static net::SignedBytes toSigned(const std::vector<std::uint8_t>& b) {
    net::SignedBytes out(b.size());
    std::transform(b.begin(), b.end(), out.begin(),
                   [](std::uint8_t v) { return static_cast<std::int8_t>(static_cast<int>(v) - 128); });
    return out;
  }

  // I/O thread: a read or write failed or timed out. Closed under the mutex:
  // Send and Resive use the descriptor directly while they hold it.
  void fail(const std::shared_ptr<Conn>& c) {
    {
      std::lock_guard lock(m_);
      markLost(*c);
      closeOnIo(*c);
    }
    reportActivity();
  }

  int timeoutOf(const Conn& c) {
    std::lock_guard lock(m_);
    return c.timeoutMs;
  }

  void configure(Conn& c) {
    asio::error_code ec;
    c.sock.set_option(tcp::no_delay(true), ec);
    applyBuffers(c);
  }

  void applyBuffers(Conn& c) {
    int kib;
    {
      std::lock_guard lock(m_);
      kib = c.bufferKiB;
    }
    if (kib <= 0 || !c.sock.is_open()) return;
    asio::error_code ec;
    c.sock.set_option(asio::socket_base::send_buffer_size(kib * 1024), ec);
    c.sock.set_option(asio::socket_base::receive_buffer_size(kib * 1024), ec);
  }

  // Under the mutex: when a read or write started now must be done.
  static Clock::time_point deadlineOf(const Conn& c) {
    return c.timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(c.timeoutMs) : Clock::time_point::max();
  }

  // Arms a timer that fails the connection at the deadline unless disarmed
  // first (a read or write that is done disarms its timer).
  void armUntil(const std::shared_ptr<Conn>& c, asio::steady_timer& timer, Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return;
    timer.expires_at(deadline);
    timer.async_wait([this, c, &timer](const asio::error_code& ec) {
      if (ec || timer.expiry() > Clock::now()) return;
      fail(c);
    });
  }

  // Arms a timer that fails the connection unless re-armed or cancelled
  // within timeoutMs. The expiry check skips a wait that fired just before it
  // was re-armed.
  void arm(const std::shared_ptr<Conn>& c, asio::steady_timer& timer, int timeoutMs) {
    if (timeoutMs <= 0) return;
    timer.expires_after(std::chrono::milliseconds(timeoutMs));
    timer.async_wait([this, c, &timer](const asio::error_code& ec) {
      if (ec || timer.expiry() > Clock::now()) return;
      fail(c);
    });
  }

  // An operation that completed stops its timer. Pushing the expiry out of
  // reach also turns away a timeout whose wait had already fired and is
  // queued behind this completion: cancel alone cannot stop that one, and it
  // would fail a healthy connection.
  static void disarm(asio::steady_timer& timer) { timer.expires_at(asio::steady_timer::time_point::max()); }

  void startConnect(const std::shared_ptr<Conn>& c, const std::string& name, int portNumber) {
    {
      std::lock_guard lock(m_);
      if (c->closed) return;
    }
    const int t = timeoutOf(*c);
    arm(c, c->writeTimer, t > 0 ? t : kConnectTimeoutMs);
    c->resolver.async_resolve(name, std::to_string(portNumber), tcp::resolver::numeric_service,
                              [this, c](const asio::error_code& ec, tcp::resolver::results_type results) {
                                if (ec) return connectDone(c, ec);
                                asio::async_connect(
                                    c->sock, results,
                                    [this, c](const asio::error_code& e, const tcp::endpoint&) { connectDone(c, e); });
                              });
  }

  void connectDone(const std::shared_ptr<Conn>& c, const asio::error_code& ec) {
    disarm(c->writeTimer);
    if (!ec) configure(*c);
    {
      std::lock_guard lock(m_);
      c->pending = false;
      c->connected = !ec && !c->closed;
    }
    reportActivity();
  }

  void pumpWrite(const std::shared_ptr<Conn>& c) {
    if (c->writeActive) return;
    {
      std::lock_guard lock(m_);
      if (c->writes.empty() || !c->connected) return;
      c->writeBuf = std::move(c->writes.front().bytes);
      c->writeDeadline = c->writes.front().deadline;
      c->writes.pop_front();
      c->writeBusy = true;
    }
    c->writeActive = true;
    c->written = 0;
    armUntil(c, c->writeTimer, c->writeDeadline);
    writeSome(c);
  }

  void writeSome(const std::shared_ptr<Conn>& c) {
    if (c->written == c->writeBuf.size()) {
      c->writeActive = false;
      disarm(c->writeTimer);
      {
        std::lock_guard lock(m_);
        c->writeBusy = false;
      }
      reportActivity();
      pumpWrite(c);
      return;
    }
    c->sock.async_write_some(asio::buffer(c->writeBuf.data() + c->written, c->writeBuf.size() - c->written),
                             [this, c](const asio::error_code& ec, std::size_t n) {
                               if (ec) {
                                 c->writeActive = false;
                                 c->writeTimer.cancel();
                                 return fail(c);
                               }
                               c->written += n;
                               writeSome(c);
                             });
  }

  void pumpRead(const std::shared_ptr<Conn>& c) {
    if (c->readActive) return;
    int count;
    {
      std::lock_guard lock(m_);
      if (c->reads.empty() || !c->connected) return;
      count = c->reads.front().count;
      c->readBuf = std::move(c->reads.front().prefix);
      c->readDeadline = c->reads.front().deadline;
    }
    c->readActive = true;
    c->readDone = c->readBuf.size();
    c->readBuf.resize(static_cast<std::size_t>(count), 0);
    armUntil(c, c->readTimer, c->readDeadline);
    readSome(c);
  }

  void readSome(const std::shared_ptr<Conn>& c) {
    if (c->readDone == c->readBuf.size()) {
      c->readActive = false;
      disarm(c->readTimer);
      net::SignedBytes out = toSigned(c->readBuf);
      {
        std::lock_guard lock(m_);
        if (!c->reads.empty()) {
          c->reads.pop_front();
          c->finished.push_back(std::move(out));
        }
      }
      reportActivity();
      pumpRead(c);
      return;
    }
    c->sock.async_read_some(asio::buffer(c->readBuf.data() + c->readDone, c->readBuf.size() - c->readDone),
                            [this, c](const asio::error_code& ec, std::size_t n) {
                              if (ec) {
                                c->readActive = false;
                                c->readTimer.cancel();
                                return fail(c);
                              }
                              c->readDone += n;
                              readSome(c);
                            });
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread ioThread_;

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
