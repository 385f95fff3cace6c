#include "rooms/room_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/parse.h"
#include "rooms/chat_rooms.h"
#include "rooms/metrics.h"
#include "rooms/secret.h"
#include "rooms/wire.h"

namespace rooms {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

/// Memory for one request: its header fields and body are carved from a
/// block the connection keeps, and all of it is taken back at once when the
/// next request starts, so reading a game's request allocates nothing. What
/// does not fit (a large body or head) comes from the heap as usual.
class RequestArena {
 public:
  static constexpr std::size_t kBytes = 2048;  // a game request's fields and body, with room to spare
  void* allocate(std::size_t n, std::size_t align) {
    const std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (align <= alignof(std::max_align_t) && at + n <= kBytes) {
      used_ = at + n;
      return block_.data() + at;
    }
    return ::operator new(n);
  }
  void deallocate(void* p, std::size_t /*n*/) {
    const auto* b = static_cast<const std::byte*>(p);
    if (b >= block_.data() && b < block_.data() + kBytes) return;  // taken back by reset()
    ::operator delete(p);
  }
  /// Only once nothing carved from the block is in use any more.
  void reset() { used_ = 0; }

 private:
  // Left uninitialised: only what requests use is ever touched (and held in memory).
  alignas(std::max_align_t) std::array<std::byte, kBytes> block_;
  std::size_t used_ = 0;
};

template <class T>
struct ArenaAllocator {
  using value_type = T;
  explicit ArenaAllocator(RequestArena* a) noexcept : arena(a) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept
      : arena(other.arena) {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { arena->deallocate(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena == other.arena;
  }
  RequestArena* arena;
};

using ArenaString = std::basic_string<char, std::char_traits<char>, ArenaAllocator<char>>;
using RequestBody = http::basic_string_body<char, std::char_traits<char>, ArenaAllocator<char>>;
using RequestFields = http::basic_fields<ArenaAllocator<char>>;
using Request = http::request<RequestBody, RequestFields>;
using RequestParser = http::request_parser<RequestBody, ArenaAllocator<char>>;

namespace {

constexpr const char* kText = "text/plain";
constexpr const char* kBytes = "application/octet-stream";
constexpr const char* kUpdateSizes = "an update is 176 bytes, or 180 with the signals";
constexpr std::size_t kDrainBytes = 64 * 1024;  // read after a closing answer, so it is not lost to a reset
constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr std::size_t kFirstRead = 1024;  // a whole game request fits

struct Answer {
  Answer(int s = 200, std::string b = {}, const char* t = kText, bool c = false, int r = 0)
      : status(s), body(std::move(b)), type(t), close(c), retryAfter(r) {}
  int status;
  std::string body;
  const char* type;
  bool close;             // close the connection after this answer
  int retryAfter;         // seconds; 0 = no Retry-After
  std::string typeOwned;  // a service route's own content type, in place of `type` when set
};

/// The store of a front that serves no rooms: every seat is unknown.
class NoRooms final : public RoomStore {
 public:
  JoinResult join(std::int32_t, std::int32_t) override { return {}; }
  bool announce(const Credentials&, std::string_view) override { return false; }
  bool update(const Credentials&, const SlotValues&, std::string_view, UpdateAnswer&) override { return false; }
  bool leave(const Credentials&) override { return false; }
  bool seated(const Credentials&) override { return false; }
  bool recordTime(const std::string&, const std::string&, std::int64_t) override { return false; }
  LeaderboardView leaderboard(const std::string&, const std::string&, std::size_t) override { return {}; }
};

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Content";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string_view view(beast::string_view v) { return {v.data(), v.size()}; }

std::optional<std::int32_t> header(const Request& req, std::string_view name) {
  const beast::string_view key(name.data(), name.size());
  if (req.count(key) != 1) return std::nullopt;  // missing or repeated
  return parseDecimal32(view(req[key]));
}

// One walk over the fields (in place of a lookup, and a second one to see
// that it is not repeated, for each of the three): each must be there once.
std::optional<Credentials> credentials(const Request& req) {
  std::array<std::string_view, 3> found{};
  std::array<int, 3> seen{};
  static constexpr std::array<std::string_view, 3> kNames{"ROOMID", "user", "pass"};
  for (const auto& f : req) {
    if (f.name() != http::field::unknown) continue;  // none of the three is a standard field
    const std::string_view name = view(f.name_string());
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (beast::iequals(name, kNames[i])) {
        ++seen[i];
        found[i] = view(f.value());
      }
    }
  }
  if (seen != std::array<int, 3>{1, 1, 1}) return std::nullopt;  // missing or repeated
  const auto room = parseDecimal32(found[0]);
  const auto user = parseDecimal32(found[1]);
  const auto pass = parseDecimal32(found[2]);
  if (!room || !user || !pass) return std::nullopt;
  return Credentials{*room, *user, *pass};
}

bool validRoute(std::string_view route) {
  if (route.empty() || route.size() > 32) return false;
  for (char c : route) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// 1 to 32 bytes of well-formed UTF-8 without control characters.
bool validName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return false;
    std::size_t more = 0;
    if (c >= 0x80) {
      if (c >= 0xc2 && c <= 0xdf) {
        more = 1;
      } else if ((c & 0xf0) == 0xe0) {
        more = 2;
      } else if (c >= 0xf0 && c <= 0xf4) {
        more = 3;
      } else {
        return false;
      }
    }
    if (i + more >= name.size()) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xc0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

bool isParseError(const beast::error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_method).category();
}

}  // namespace

class RoomServer::Impl {
 public:
  Impl(RoomStore& s, ServerOptions o, LogSink l)
      : store(s),
        options(std::move(o)),
        log(std::move(l)),
        throttle(options.throttle),
        caps(options.addressCaps),
        loops(makeLoops(options.threads)),
        acceptor(*loops.front()),
        retry(*loops.front()) {
    chat = ChatRooms(options.chat);
    if (store.blocks() || options.blockingRoutes)
      pool = std::make_unique<asio::thread_pool>(static_cast<std::size_t>(options.storeThreads));
    if (store.blocks() && options.pipelinedUpdates) {
      for (auto& loop : loops) pipelines.push_back(store.pipeline(*loop));
    }
  }
  ~Impl() {
    if (pool) {
      pool->stop();
      pool->join();
    }
  }

  /// What a connection remembers between its requests.
  struct Memo {
    ProvenSeats proven;
  };
  Answer answer(const Request& req, const std::string& peer, Route& route, Memo& memo);
  /// The client's address: the peer's, or the balancer's word for it.
  std::string clientOf(const Request& req, const std::string& peer) const;
  void proved(Memo& memo, const std::string& client, const Credentials& who);
  int throttled(Memo& memo, const std::string& client, const Credentials& who);
  void refused(Memo& memo, const std::string& client, const Credentials& who);
  /// The index of the loop that runs `executor`.
  std::size_t loopOf(const asio::any_io_executor& executor) const;
  void accept();
  void admit(tcp::socket socket);
  void sweepLoop();
  void logError(const std::string& line);

  RoomStore& store;
  ChatRooms chat;  // the rooms' chat lines (chat_rooms.h)
  const ServerOptions options;
  LogSink log;
  Metrics metrics;
  Throttle throttle;
  AddressCaps caps;
  // A storage outage is logged once, not per request. When only part of the
  // store fails (one master of a cluster), answers flip between failing and
  // not: a fall within 5 s of the last "available again" is the same outage
  // and is not logged, nor is the recovery after it.
  std::atomic<bool> storeDown{false};
  std::atomic<bool> outageQuiet{false};
  std::atomic<std::int64_t> lastRecoveryNs{std::numeric_limits<std::int64_t>::min() / 2};
  void storeFailed(const char* why);
  void storeAnswered();
  std::atomic<std::int64_t> lastErrorLogNs{0};
  std::map<std::string, ExtraRoute, std::less<>> extra;
  std::unique_ptr<RoomStore> ownStore;  // NoRooms, for a service of its own
  bool serviceOnly = false;
  struct Service {
    std::string method, path;  // a path ending in '/' takes every path under it
    ServiceRoute route;
  };
  std::vector<Service> services;
  Answer serviceAnswer(const Request& req, std::string_view path, std::string_view target, const std::string& client);
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> acceptTrouble{false};

  std::mutex sweepMutex;
  std::condition_variable sweepWake;
  bool stopping = false;  // guarded by sweepMutex
  std::thread sweeper;

  // Open connections on each loop; before the loops, as their sessions count themselves out here.
  std::unique_ptr<std::atomic<long long>[]> loopConnections =  // NOLINT(*-avoid-c-arrays)
      std::make_unique<std::atomic<long long>[]>(
          static_cast<std::size_t>(std::max(1, options.threads)));  // NOLINT(*-avoid-c-arrays)

  // One event loop per thread, each run by that thread alone: a connection
  // lives on one loop, so its handlers never run at once and need no strand,
  // and the threads share no queue. Destroyed in reverse: the acceptor and
  // pool go before the loops, whose pending handlers own the sessions, which
  // use everything above.
  static std::vector<std::unique_ptr<asio::io_context>> makeLoops(int threads) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (int i = 0; i < std::max(1, threads); ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }
  // The loop the next connection goes to; the turn passes on only when one
  // is taken (an accept that finds the queue empty must not skip a loop, or
  // connects that come one at a time would all land on the same one).
  asio::any_io_executor nextLoop() { return loops[nextLoopIndex % loops.size()]->get_executor(); }
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::size_t nextLoopIndex = 0;  // touched by the accepting handler only
  std::unique_ptr<asio::thread_pool> pool;
  std::vector<std::unique_ptr<UpdatePipeline>> pipelines;  // one per loop (same order), each used on its loop only
  tcp::acceptor acceptor;
  asio::steady_timer retry;  // pauses accepting when the process is out of descriptors
};

namespace {

/// One client connection. Every handler runs on the connection's event loop, one at a time.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(RoomServer::Impl& server, tcp::socket socket, std::string peer, bool counted)
      : srv_(server),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        peer_(std::move(peer)),
        counted_(counted),
        loop_(srv_.loopOf(socket_.get_executor())),
        pipeline_(loop_ < srv_.pipelines.size() ? srv_.pipelines[loop_].get() : nullptr) {
    if (counted_) srv_.loopConnections[loop_].fetch_add(1, std::memory_order_relaxed);
  }
  ~Session() {
    if (counted_) {
      srv_.loopConnections[loop_].fetch_sub(1, std::memory_order_relaxed);
      srv_.connections.fetch_sub(1, std::memory_order_relaxed);
      srv_.metrics.connectionClosed();
    }
  }

  void start() { waitForRequest(); }
  [[nodiscard]] tcp::socket::executor_type executor() { return socket_.get_executor(); }

  /// Past the connection cap: one clear answer, then the connection is closed.
  void refuseFull() {
    started_ = Clock::now();
    respond({503, "too many connections, try again", kText, true, 1});
  }

 private:
  enum class Phase { Idle, Reading, Handling, Writing, Draining };

  // One timer per connection. Moving a deadline later costs nothing: the
  // timer fires at its old time, finds the deadline not due and waits again.
  // Only a deadline sooner than the timer's expiry re-arms it, so a request
  // in the usual rhythm makes no timer operation at all.
  void arm(std::chrono::milliseconds after, Phase phase) {
    phase_ = phase;
    expired_ = false;
    deadline_ = Clock::now() + after;
    if (!timerSet_ || deadline_ < timerAt_) setTimer(deadline_);
  }
  void disarm() { deadline_ = Clock::time_point::max(); }
  void setTimer(Clock::time_point at) {
    timerSet_ = true;
    timerAt_ = at;
    const auto gen = ++gen_;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), gen](beast::error_code ec) {
      if (ec || gen != self->gen_) return;  // re-armed, or the connection closed
      self->timerSet_ = false;
      if (self->deadline_ == Clock::time_point::max()) return;  // nothing due; the next arm() sets it again
      if (Clock::now() < self->deadline_) return self->setTimer(self->deadline_);
      self->expired_ = true;
      beast::error_code ignored;
      self->socket_.cancel(ignored);  // the pending operation ends with operation_aborted
    });
  }

  void waitForRequest() {
    if (buffer_.size() > 0) {  // a pipelined request is already here
      readHead();
      return;
    }
    arm(srv_.options.idleTimeout, Phase::Idle);
    // A read, not a wait for readability: a wait only ends at the next
    // readiness event, so a request that came in while the answer to the last
    // one was still being completed would sit unseen until more bytes came.
    socket_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->readHead();
                            });
  }

  void readHead() {
    parser_.reset();  // gives its memory back before the arena is reused
    arena_.reset();
    parser_.emplace(std::piecewise_construct, std::make_tuple(ArenaAllocator<char>(&arena_)),
                    std::make_tuple(ArenaAllocator<char>(&arena_)));
    parser_->header_limit(static_cast<std::uint32_t>(srv_.options.maxHeaderBytes));
    parser_->body_limit(srv_.options.maxBodyBytes);
    route_ = Route::Other;
    started_ = Clock::now();
    arm(srv_.options.requestTimeout, Phase::Reading);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
  }

  void onHead(beast::error_code ec) {
    if (ec) return readFailed(ec);
    const Request& req = parser_->get();
    // The fields the front itself looks at, in one walk over them.
    bool chunked = false, coded = false;
    std::size_t lengths = 0;
    std::string_view length0;
    origin_.reset();
    for (const auto& f : req) {
      switch (f.name()) {
        case http::field::transfer_encoding:
          chunked = true;
          break;
        case http::field::content_encoding:
          coded = true;
          break;
        case http::field::content_length:
          if (lengths++ == 0) length0 = view(f.value());
          break;
        case http::field::origin:
          if (!origin_) origin_ = view(f.value());
          break;
        default:
          break;
      }
    }
    if (chunked) return refuse(411, "send the body with a Content-Length");
    if (coded) return refuse(415, "bodies are not content-coded");
    if (lengths > 1 || (lengths == 1 && length0.find(',') != std::string_view::npos)) {
      return refuse(400, "bad Content-Length");
    }
    if (lengths == 0 && req.method() == http::verb::post) return refuse(411, "send the body with a Content-Length");
    // The parser has checked the one Content-Length is a number; what
    // does not fit 64 bits is too large anyway.
    if (lengths == 1) {
      const auto length = base::toNumber<std::uint64_t>(length0);
      if (!length || *length > srv_.options.maxBodyBytes) return refuse(413, "body too large");
    }
    if (parser_->is_done()) return handle();
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code e, std::size_t) {
      if (e) return self->readFailed(e);
      self->handle();
    });
  }

  void readFailed(const beast::error_code& ec) {
    if (expired_) {
      if (phase_ == Phase::Reading) return refuse(408, "the request took too long");
      return close();
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof) return close();
    if (ec == http::error::header_limit) return refuse(431, "request head too large");
    if (ec == http::error::body_limit) return refuse(413, "body too large");
    if (ec == http::error::bad_transfer_encoding) return refuse(411, "send the body with a Content-Length");
    if (ec == http::error::bad_content_length || ec == http::error::multiple_content_length) {
      return refuse(400, "bad Content-Length");
    }
    if (isParseError(ec)) return refuse(400, "malformed request");
    close();  // the connection itself failed
  }

  void refuse(int status, const char* why) { respond({status, why, kText, true, 0}); }

  void handle() {
    disarm();
    phase_ = Phase::Handling;
    keepAlive_ = parser_->keep_alive();
    http10_ = parser_->get().version() == 10;
    // Web pages: an allowed Origin is named back; a preflight is answered here.
    const Request& req = parser_->get();
    if (origin_) cors_ = corsHeaders(srv_.options.corsOrigins, *origin_);
    if (req.method() == http::verb::options) {
      if (cors_.empty()) return respond({403, "origin not allowed"});
      const auto asked = req.find(http::field::access_control_request_headers);
      cors_ += preflightHeaders(asked != req.end() ? view(asked->value()) : std::string_view{});
      return respond({200, ""});
    }
    if (!srv_.pool) return respond(srv_.answer(parser_->get(), peer_, route_, memo_));
    if (pipeline_ != nullptr && req.method() == http::verb::post && view(req.target()) == "/update") {
      return pipelinedUpdate();
    }
    onWorker();
  }

  void onWorker() {
    asio::post(*srv_.pool, [self = shared_from_this()] {
      Answer a = self->srv_.answer(self->parser_->get(), self->peer_, self->route_, self->memo_);
      asio::post(self->socket_.get_executor(), [self, a = std::move(a)]() mutable { self->respond(std::move(a)); });
    });
  }

  // /update on the store's pipeline: the checks here, the store's answer
  // later on this loop; what the pipeline cannot do goes to the workers.
  void pipelinedUpdate() {
    const Request& req = parser_->get();
    route_ = Route::Update;
    const auto who = credentials(req);
    if (!who) return respond({400, "missing or malformed ROOMID, user or pass"});
    if (!validUpdateBody(req.body())) return respond({400, kUpdateSizes});
    client_ = srv_.clientOf(req, peer_);
    if (const int wait = srv_.throttled(memo_, client_, *who)) {
      return respond({429, "too many wrong passes", kText, false, wait});
    }
    const std::string_view body(req.body());
    pipeline_->update(*who, readEchoedValues(body), body.substr(kEchoBytes), slots_,
                      [self = shared_from_this(), who = *who, signals = carriesSignals(body)](
                          UpdatePipeline::Outcome outcome, const std::string& why) {
                        auto& srv = self->srv_;
                        switch (outcome) {
                          case UpdatePipeline::Outcome::Seated:
                            srv.storeAnswered();
                            srv.proved(self->memo_, self->client_, who);
                            return self->respond({200, encodeUpdateAnswer(self->slots_, signals), kBytes});
                          case UpdatePipeline::Outcome::NotSeated:
                            srv.storeAnswered();
                            srv.refused(self->memo_, self->client_, who);
                            return self->respond({403, "not seated"});
                          case UpdatePipeline::Outcome::Unavailable:
                            srv.metrics.storeError();
                            srv.storeFailed(why.c_str());
                            return self->respond({503, "storage unavailable"});
                          case UpdatePipeline::Outcome::Again:
                            break;
                        }
                        self->onWorker();
                      });
  }

  void respond(Answer a) {
    srv_.metrics.request(route_, a.status, Clock::now() - started_);
    if (srv_.options.accessLog && parser_) {
      const Request& req = parser_->get();
      srv_.log("access: " + peer_ + " " + std::string(view(req.method_string())) + " " +
               std::string(view(req.target())) + " " + std::to_string(a.status));
    }
    const bool closing = a.close || !keepAlive_;
    out_.clear();
    out_ += "HTTP/1.1 ";
    out_ += std::to_string(a.status);
    out_ += ' ';
    out_ += reason(a.status);
    out_ += "\r\nContent-Type: ";
    out_ += a.typeOwned.empty() ? a.type : a.typeOwned.c_str();
    out_ += "\r\nContent-Length: ";
    out_ += std::to_string(a.body.size());
    out_ += "\r\n";
    if (a.retryAfter > 0) out_ += "Retry-After: " + std::to_string(a.retryAfter) + "\r\n";
    out_ += cors_;
    cors_.clear();
    if (closing) {
      out_ += "Connection: close\r\n";
    } else if (http10_) {
      out_ += "Connection: keep-alive\r\n";
    }
    out_ += "\r\n";
    body_ = std::move(a.body);  // sent after the head as it is, not copied behind it
    arm(srv_.options.requestTimeout, Phase::Writing);
    const std::array<asio::const_buffer, 2> parts{asio::buffer(out_), asio::buffer(body_)};
    asio::async_write(socket_, parts, [self = shared_from_this(), closing](beast::error_code ec, std::size_t) {
      self->disarm();
      if (ec) return self->close();
      if (closing) return self->closeGently();
      self->waitForRequest();
    });
  }

  /// Closes after the answer has left: stops sending, then reads (and drops)
  /// what the client still sends for a moment, so that the closing does not
  /// reset the connection before the client has read the answer.
  void closeGently() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    drained_ = 0;
    arm(std::chrono::duration_cast<std::chrono::milliseconds>(kDrainTime), Phase::Draining);
    drain();
  }
  void drain() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kDrainBytes) return self->close();
      self->drain();
    });
  }

  void close() {
    disarm();
    ++gen_;
    timerSet_ = false;
    timer_.cancel();  // lets go of this session
    beast::error_code ignored;
    socket_.close(ignored);
  }

  RoomServer::Impl& srv_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::string peer_;
  bool counted_;
  beast::flat_buffer buffer_;
  RequestArena arena_;  // before parser_, which lives in it
  std::optional<RequestParser> parser_;
  std::optional<std::string_view> origin_;  // the request's first Origin, in its fields
  std::string out_;                         // the answer's head
  std::string body_;                        // and its body
  std::string cors_;                        // this request's CORS header lines (empty: none)
  std::array<char, 512> scratch_{};
  std::size_t drained_ = 0;
  Phase phase_ = Phase::Idle;
  std::uint64_t gen_ = 0;
  Clock::time_point deadline_ = Clock::time_point::max();  // of the current phase; max: none
  Clock::time_point timerAt_{};
  bool timerSet_ = false;
  bool expired_ = false;
  bool keepAlive_ = true;
  bool http10_ = false;
  Route route_ = Route::Other;
  RoomServer::Impl::Memo memo_;
  Clock::time_point started_{};
  std::size_t loop_;          // the index of this connection's loop
  UpdatePipeline* pipeline_;  // this loop's, or nullptr
  std::string client_;        // of the update on the pipeline
  UpdateAnswer slots_;        // the pipeline's answer; its strings keep their capacity
};

}  // namespace

void RoomServer::Impl::storeFailed(const char* why) {
  if (storeDown.exchange(true)) return;
  const auto now = Clock::now().time_since_epoch().count();
  const bool quiet = now - lastRecoveryNs.load() < std::chrono::nanoseconds(std::chrono::seconds(5)).count();
  outageQuiet = quiet;
  if (!quiet) log(std::string("error: storage unavailable: ") + why);
}

void RoomServer::Impl::storeAnswered() {
  if (!storeDown.load(std::memory_order_relaxed) || !storeDown.exchange(false)) return;
  if (outageQuiet) return;
  lastRecoveryNs = Clock::now().time_since_epoch().count();
  log("storage available again");
}

void RoomServer::Impl::logError(const std::string& line) {
  // At most one such line a second: a failing store must not flood the log.
  const auto now = Clock::now().time_since_epoch().count();
  auto last = lastErrorLogNs.load(std::memory_order_relaxed);
  if (now - last < 1'000'000'000 || !lastErrorLogNs.compare_exchange_strong(last, now)) return;
  log(line);
}

std::string RoomServer::Impl::clientOf(const Request& req, const std::string& peer) const {
  // The client's address: the peer's, or behind a trusted balancer the last
  // entry of the last X-Forwarded-For (the one the balancer itself wrote; a
  // client's own comes before it).
  std::string client = peer;
  if (!options.trustedProxies.empty() &&
      std::find(options.trustedProxies.begin(), options.trustedProxies.end(), peer) != options.trustedProxies.end()) {
    const auto [first, last] = req.equal_range("X-Forwarded-For");
    if (first != last) {
      auto forwarded = first;
      for (auto it = first; it != last; ++it) forwarded = it;
      std::string_view list = view(forwarded->value());
      const auto comma = list.rfind(',');
      if (comma != std::string_view::npos) list.remove_prefix(comma + 1);
      while (!list.empty() && list.front() == ' ') list.remove_prefix(1);
      while (!list.empty() && list.back() == ' ') list.remove_suffix(1);
      if (!list.empty() && list.size() <= 64) client.assign(list);
    }
  }
  return client;
}

// A player proves its seat ten times a second on its own connection: those
// credentials skip the throttle, and the shared tables hear of the player
// once every two seconds.
void RoomServer::Impl::proved(Memo& memo, const std::string& client, const Credentials& who) {
  const auto now = Clock::now();
  const auto seat = Throttle::seatKey(who.room, who.user);
  memo.proven.add(seat, who.pass, now);
  if (memo.proven.due(seat, who.pass, now, std::chrono::seconds(2))) caps.seen(client, who.room, who.user, now);
}

// 0, or the Retry-After seconds of a refusal. Credentials this connection
// has proven are the rightful player's and are never refused.
int RoomServer::Impl::throttled(Memo& memo, const std::string& client, const Credentials& who) {
  if (memo.proven.has(Throttle::seatKey(who.room, who.user), who.pass)) return 0;
  return throttle.refusal(Throttle::seatKey(who.room, who.user), client, Clock::now());
}

// The store said "not seated": a guess, unless this connection had proven
// exactly these credentials (the seat lapsed or was left), which is no guess.
void RoomServer::Impl::refused(Memo& memo, const std::string& client, const Credentials& who) {
  const auto seat = Throttle::seatKey(who.room, who.user);
  if (memo.proven.has(seat, who.pass)) {
    memo.proven.forget(seat);
    return;
  }
  throttle.failed(seat, client, Clock::now());
}

std::size_t RoomServer::Impl::loopOf(const asio::any_io_executor& executor) const {
  for (std::size_t i = 0; i < loops.size(); ++i) {
    if (&executor.context() == loops[i].get()) return i;
  }
  return 0;  // every socket is made on one of the loops
}

Answer RoomServer::Impl::answer(const Request& req, const std::string& peer, Route& route, Memo& memo) {
  const std::string_view target = view(req.target());
  const std::string_view path = target.substr(0, target.find('?'));
  const bool get = req.method() == http::verb::get;
  const bool post = req.method() == http::verb::post;

  const std::string client = clientOf(req, peer);

  if (serviceOnly && path != "/health" && path != "/metrics") return serviceAnswer(req, path, target, client);

  auto proved = [&](const Credentials& who) { this->proved(memo, client, who); };
  auto throttled = [&](const Credentials& who) { return this->throttled(memo, client, who); };
  auto refused = [&](const Credentials& who) { this->refused(memo, client, who); };

  // Runs one storage call; a store that cannot answer now becomes 503 (logged once per outage).
  auto guarded = [this](const char* refusal, auto&& body) -> Answer {
    try {
      Answer a = body();
      storeAnswered();
      return a;
    } catch (const StoreUnavailable& e) {
      metrics.storeError();
      storeFailed(e.what());
      return {503, refusal != nullptr ? refusal : "storage unavailable"};
    } catch (const std::exception& e) {
      metrics.storeError();
      logError(std::string("error: ") + e.what());
      return {500, "internal error"};
    }
  };

  if (path == "/room" && get) {
    route = Route::Room;
    const auto room = header(req, "ROOMID");
    if (!room) return {400, "missing or malformed ROOMID"};
    switch (caps.check(client, *room, Clock::now())) {
      case CapVerdict::Allowed:
        break;
      case CapVerdict::TooManySeats:
        return {429, "too many seats held from your address", kText, false, 10};
      case CapVerdict::TooManyRooms:
        return {429, "too many rooms held from your address", kText, false, 10};
    }
    return guarded(nullptr, [&]() -> Answer {
      const JoinResult r = store.join(*room, randomPass());
      switch (r.status) {
        case JoinStatus::Seated:
          proved({*room, r.user, r.pass});
          caps.seen(client, *room, r.user, Clock::now());
          return {200, std::to_string(r.user) + ":" + std::to_string(r.pass)};
        case JoinStatus::Full:
          return {409, "room is full"};
        case JoinStatus::TooManyRooms:
          break;
      }
      return {503, "too many rooms open"};
    });
  }

  if (path == "/who" && post) {
    route = Route::Who;
    const auto who = credentials(req);
    if (!who || req.body().size() != kDescriptionBytes) return {400, "X"};
    if (const int wait = throttled(*who)) return {429, "X", kText, false, wait};
    return guarded("X", [&]() -> Answer {
      if (store.announce(*who, req.body())) {
        proved(*who);
        return {200, "ok"};
      }
      refused(*who);
      return {403, "X"};
    });
  }

  if (path == "/update" && post) {
    route = Route::Update;
    const auto who = credentials(req);
    if (!who) return {400, "missing or malformed ROOMID, user or pass"};
    if (!validUpdateBody(req.body())) return {400, kUpdateSizes};
    if (const int wait = throttled(*who)) return {429, "too many wrong passes", kText, false, wait};
    return guarded(nullptr, [&]() -> Answer {
      const std::string_view body(req.body());
      // Reused per thread: its strings keep their capacity, so a steady
      // stream of updates allocates nothing for the slots.
      thread_local UpdateAnswer slots;
      if (store.update(*who, readEchoedValues(body), body.substr(kEchoBytes), slots)) {
        proved(*who);
        return {200, encodeUpdateAnswer(slots, carriesSignals(body)), kBytes};
      }
      refused(*who);
      return {403, "not seated"};
    });
  }

  if (path == "/chat" && (post || get)) {
    route = Route::Chat;
    const auto who = credentials(req);
    if (!who) return {400, "missing or malformed ROOMID, user or pass"};
    if (const int wait = throttled(*who)) return {429, "too many wrong passes", kText, false, wait};
    return guarded(nullptr, [&]() -> Answer {
      // Only the seat's own pass says or reads its room's lines.
      if (!store.seated(*who)) {
        refused(*who);
        return {403, "not seated"};
      }
      proved(*who);
      const auto q = target.find('?');
      const ChatRooms::Reply r = post ? chat.post(who->room, who->user, req.body(), Clock::now())
                                      : chat.read(who->room, q == std::string_view::npos ? "" : target.substr(q + 1));
      return {r.status, r.body};
    });
  }

  if (path == "/leave" && post) {
    route = Route::Leave;
    const auto who = credentials(req);
    if (!who) return {400, "missing or malformed ROOMID, user or pass"};
    if (!req.body().empty()) return {400, "a leave has no body"};
    if (const int wait = throttled(*who)) return {429, "too many wrong passes", kText, false, wait};
    return guarded(nullptr, [&]() -> Answer {
      if (store.leave(*who)) {
        memo.proven.forget(Throttle::seatKey(who->room, who->user));
        caps.left(client, who->room, who->user);
        return {200, "ok"};
      }
      refused(*who);
      return {403, "not seated"};
    });
  }

  // Leaderboards. POST /leaderboard with the seat's ROOMID, user and pass and
  // the headers "route" and "name", body the time in milliseconds (decimal):
  // 200 "best" when it is the player's best on the route, "kept" when a better
  // one stands; 422 when the time is not plausible for the route, 404 for a
  // route the service does not know. GET /leaderboard with "route" and "name":
  // "rank R MS" (R 0 and MS 0 when the player has no time there), then one
  // "MS NAME" line per player, fastest first, at most the top 100.
  if (path == "/leaderboard" && (get || post)) {
    route = Route::Leaderboard;
    const std::string_view routeName = req.count("route") == 1 ? view(req["route"]) : std::string_view();
    const std::string_view name = req.count("name") == 1 ? view(req["name"]) : std::string_view();
    if (!validRoute(routeName)) return {400, "missing or malformed route (letters, digits, - and _, 32 at most)"};
    if (!validName(name)) return {400, "missing or malformed name (1 to 32 bytes of UTF-8 text, no controls)"};
    const auto listed = options.leaderboard.routes.find(routeName);
    if (!options.leaderboard.routes.empty() && listed == options.leaderboard.routes.end()) {
      return {404, "no such route"};
    }
    const RouteTimes bounds =
        listed != options.leaderboard.routes.end() ? listed->second : options.leaderboard.unlisted;
    if (get) {
      return guarded(nullptr, [&]() -> Answer {
        const LeaderboardView board =
            store.leaderboard(std::string(routeName), std::string(name), options.leaderboard.top);
        std::string body = "rank " + std::to_string(board.rank) + " " + std::to_string(board.ms) + "\n";
        for (const auto& line : board.top) body += std::to_string(line.ms) + " " + line.name + "\n";
        return {200, std::move(body)};
      });
    }
    const auto who = credentials(req);
    if (!who) return {400, "missing or malformed ROOMID, user or pass"};
    const auto ms = parseDecimal32(req.body());
    if (!ms) return {400, "the body is the time in milliseconds"};
    if (*ms < bounds.minMs || *ms > bounds.maxMs) return {422, "not a plausible time for this route"};
    if (const int wait = throttled(*who)) return {429, "too many wrong passes", kText, false, wait};
    return guarded(nullptr, [&]() -> Answer {
      if (!store.seated(*who)) {
        refused(*who);
        return {403, "not seated"};
      }
      proved(*who);
      return {200, store.recordTime(std::string(routeName), std::string(name), *ms) ? "best" : "kept"};
    });
  }

  if (path == "/health" && get) {
    // The balancer's check: 200 while this process can serve (part of a
    // cluster down is "degraded", still 200: its other rooms play on), 503
    // when the store cannot answer at all.
    route = Route::Health;
    try {
      const std::string degraded = store.checkReady();
      if (degraded.empty()) return {200, "ready"};
      return {200, "degraded: " + degraded};
    } catch (const std::exception& e) {
      return {503, std::string("not ready: storage unavailable: ") + e.what()};
    }
  }

  if (path == "/metrics" && get) {
    route = Route::Metrics;
    Metrics::Page page;
    try {
      const StoreCounts counts = store.counts();
      page.rooms = counts.rooms;
      page.players = counts.players;
    } catch (const std::exception&) {
      metrics.storeError();
    }
    try {
      page.health = store.checkReady().empty() ? 0 : 1;
    } catch (const std::exception&) {
      page.health = 2;
    }
    page.processPlayers = caps.seats(Clock::now());
    page.storeText = store.metricsText();
    for (std::size_t i = 0; i < loops.size(); ++i)
      page.loopConnections.push_back(loopConnections[i].load(std::memory_order_relaxed));
    return {200, metrics.render(page), "text/plain; version=0.0.4"};
  }

  if (post) {
    const auto it = extra.find(path);
    if (it != extra.end()) {
      ExtraAnswer a = it->second(std::string(req.body().data(), req.body().size()));
      return {a.status, std::move(a.body), kBytes};
    }
  }
  return {404, "not found"};
}

Answer RoomServer::Impl::serviceAnswer(const Request& req, std::string_view path, std::string_view target,
                                       const std::string& client) {
  const std::string_view method = view(req.method_string());
  for (const auto& s : services) {
    const bool under = !s.path.empty() && s.path.back() == '/';
    if (s.method != method || (under ? path.substr(0, s.path.size()) != s.path : path != s.path)) continue;
    ServiceRequest r;
    r.method.assign(method);
    r.path.assign(path);
    if (const auto q = target.find('?'); q != std::string_view::npos) r.query.assign(target.substr(q + 1));
    r.body.assign(req.body().data(), req.body().size());
    r.client = client;
    try {
      ServiceAnswer a = s.route(r);
      Answer out{a.status, std::move(a.body)};
      out.typeOwned = std::move(a.contentType);
      return out;
    } catch (const std::exception& e) {
      logError(std::string("error: ") + e.what());
      return {500, "internal error"};
    }
  }
  return {404, "not found"};
}

void RoomServer::Impl::admit(tcp::socket socket) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);  // answers leave in one write; never wait for Nagle
  const std::string peer = socket.remote_endpoint(ignored).address().to_string();
  std::shared_ptr<Session> session;
  if (connections.load(std::memory_order_relaxed) >= options.maxConnections) {
    metrics.refusedConnection();
    session = std::make_shared<Session>(*this, std::move(socket), peer, false);
    asio::post(session->executor(), [session] { session->refuseFull(); });
  } else {
    connections.fetch_add(1, std::memory_order_relaxed);
    metrics.connectionOpened();
    session = std::make_shared<Session>(*this, std::move(socket), peer, true);
    asio::post(session->executor(), [session] { session->start(); });
  }
}

void RoomServer::Impl::accept() {
  acceptor.async_accept(nextLoop(), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor.is_open() || ec == asio::error::operation_aborted) return;
      // Out of descriptors (or a transient error): pause instead of spinning.
      if (!acceptTrouble.exchange(true)) log("error: accept: " + ec.message());
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](beast::error_code e) {
        if (!e) accept();
      });
      return;
    }
    acceptTrouble = false;
    ++nextLoopIndex;
    admit(std::move(socket));
    // Take what else waits in the listen queue now: one accept per turn of a
    // busy event loop would let a burst of connects wait for seconds.
    for (int more = 0; more < 256; ++more) {
      tcp::socket next(nextLoop());
      beast::error_code e;
      acceptor.accept(next, e);  // the acceptor is non-blocking: would_block ends the batch
      if (e) break;
      ++nextLoopIndex;
      admit(std::move(next));
    }
    accept();
  });
}

void RoomServer::Impl::sweepLoop() {
  std::unique_lock lock(sweepMutex);
  while (!stopping) {
    sweepWake.wait_for(lock, std::chrono::seconds(1));
    if (stopping) break;
    lock.unlock();
    try {
      store.sweep();
    } catch (const std::exception& e) {
      logError(std::string("error: sweep: ") + e.what());
    }
    throttle.prune(Clock::now());
    caps.prune(Clock::now());
    lock.lock();
  }
}

RoomServer::RoomServer(RoomStore& store, ServerOptions options, LogSink log)
    : impl_(std::make_unique<Impl>(store, std::move(options), std::move(log))) {}

RoomServer::RoomServer(ServerOptions options, LogSink log) {
  auto none = std::make_unique<NoRooms>();
  impl_ = std::make_unique<Impl>(*none, std::move(options), std::move(log));
  impl_->ownStore = std::move(none);
  impl_->serviceOnly = true;
}

RoomServer::~RoomServer() {
  stop();
  if (impl_->sweeper.joinable()) impl_->sweeper.join();
}

int RoomServer::bind() {
  auto& s = *impl_;
  beast::error_code ec;
  tcp::resolver resolver(*s.loops.front());
  const auto found = resolver.resolve(s.options.host, std::to_string(s.options.port), ec);
  if (ec || found.empty()) return -1;
  const tcp::endpoint at = found.begin()->endpoint();
  s.acceptor.open(at.protocol(), ec);
  if (ec) return -1;
  s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  s.acceptor.bind(at, ec);
  if (!ec) s.acceptor.listen(s.options.backlog, ec);
  if (!ec) s.acceptor.non_blocking(true, ec);
  if (ec) {
    s.acceptor.close(ec);
    return -1;
  }
  return s.acceptor.local_endpoint(ec).port();
}

bool RoomServer::run() {
  auto& s = *impl_;
  {
    std::lock_guard lock(s.sweepMutex);
    if (s.stopping) return true;
    if (!s.acceptor.is_open()) return false;
    if (!s.sweeper.joinable()) s.sweeper = std::thread([&s] { s.sweepLoop(); });
  }
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  for (auto& loop : s.loops) work.push_back(asio::make_work_guard(*loop));
  s.accept();
  std::vector<std::thread> more;
  for (std::size_t i = 1; i < s.loops.size(); ++i) more.emplace_back([&s, i] { s.loops[i]->run(); });
  s.loops.front()->run();
  for (auto& t : more) t.join();
  return true;
}

void RoomServer::stop() {
  auto& s = *impl_;
  {
    std::lock_guard lock(s.sweepMutex);
    s.stopping = true;
  }
  s.sweepWake.notify_all();
  // An event loop stays stopped once told, even if run() has not begun yet.
  for (auto& loop : s.loops) loop->stop();
}

void RoomServer::addRoute(const std::string& path, ExtraRoute route) { impl_->extra[path] = std::move(route); }

void RoomServer::addServiceRoute(const std::string& method, const std::string& path, ServiceRoute route) {
  impl_->services.push_back({method, path, std::move(route)});
}

}  // namespace rooms
