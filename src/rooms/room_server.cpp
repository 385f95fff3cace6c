#include "rooms/room_server.h"

#include <httplib.h>

#include <chrono>

#include "rooms/secret.h"
#include "rooms/wire.h"

namespace rooms {

namespace {

constexpr const char* kText = "text/plain";
constexpr const char* kBytes = "application/octet-stream";

std::optional<std::int32_t> header(const httplib::Request& req, const char* name) {
  if (req.get_header_value_count(name) != 1) return std::nullopt;  // missing or repeated
  return parseDecimal32(req.get_header_value(name));
}

std::optional<Credentials> credentials(const httplib::Request& req) {
  const auto room = header(req, "ROOMID");
  const auto user = header(req, "user");
  const auto pass = header(req, "pass");
  if (!room || !user || !pass) return std::nullopt;
  return Credentials{*room, *user, *pass};
}

}  // namespace

RoomServer::RoomServer(RoomStore& store, ServerOptions options, LogSink log)
    : store_(store), options_(std::move(options)), log_(std::move(log)), http_(std::make_unique<httplib::Server>()) {
  auto& svr = *http_;
  // Headers and body would otherwise leave as two writes and meet Nagle's
  // delay on a kept-alive connection.
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(1'000'000);
  svr.set_keep_alive_timeout(options_.keepAliveIdle.count());
  svr.set_read_timeout(5, 0);
  svr.set_write_timeout(5, 0);
  svr.set_payload_max_length(options_.maxBodyBytes);
  const int threads = options_.threads;
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };

  // Refuse an announced oversized body before any of it is read; the
  // connection is closed because the rest of the body is still on the wire.
  // The HTTP library would read a chunked body or one without a length until
  // it ends, and inflate a content-coded one, all without the payload limit
  // (809 coded bytes can make a gigabyte): the game's client sends none of
  // these, so they are refused unread too.
  const std::size_t maxBody = options_.maxBodyBytes;
  svr.set_pre_routing_handler([maxBody](const httplib::Request& req, httplib::Response& res) {
    // The library keeps a connection open whatever the answer's headers say
    // and would read the unread body as further requests. An answer whose
    // writer reports failure once it has written everything makes it close
    // the connection after sending it.
    auto refuse = [&res](int status, std::string why) {
      res.status = status;
      res.set_header("Connection", "close");
      const std::size_t size = why.size();
      res.set_content_provider(size, kText,
                               [why = std::move(why)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 sink.write(why.data() + offset, why.size() - offset);
                                 return false;
                               });
      return httplib::Server::HandlerResponse::Handled;
    };
    if (req.has_header("Transfer-Encoding")) return refuse(411, "send the body with a Content-Length");
    if (req.has_header("Content-Encoding")) return refuse(415, "bodies are not content-coded");
    if (req.method == "POST" && !req.has_header("Content-Length")) {
      return refuse(411, "send the body with a Content-Length");
    }
    if (req.has_header("Content-Length")) {
      const std::string& text = req.get_header_value("Content-Length");
      const bool digits =
          !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos;
      if (!digits) return refuse(400, "bad Content-Length");
      if (std::stoull(text) > maxBody) return refuse(413, "body too large");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log_("error: " + what);
    res.status = 500;
    res.set_content("internal error", kText);
  });

  // Runs one storage call; a lost store becomes 503 (logged once per outage).
  auto guarded = [this](httplib::Response& res, const char* refusal, auto&& body) {
    try {
      body();
      if (storeDown_.load(std::memory_order_relaxed) && storeDown_.exchange(false)) log_("storage available again");
    } catch (const StoreUnavailable& e) {
      if (!storeDown_.exchange(true)) log_(std::string("error: storage unavailable: ") + e.what());
      res.status = 503;
      res.set_content(refusal != nullptr ? refusal : "storage unavailable", kText);
    }
  };

  svr.Get("/room", [this, guarded](const httplib::Request& req, httplib::Response& res) {
    const auto room = header(req, "ROOMID");
    if (!room) {
      res.status = 400;
      res.set_content("missing or malformed ROOMID", kText);
      return;
    }
    guarded(res, nullptr, [&] {
      const JoinResult r = store_.join(*room, randomPass());
      switch (r.status) {
        case JoinStatus::Seated:
          res.set_content(std::to_string(r.user) + ":" + std::to_string(r.pass), kText);
          break;
        case JoinStatus::Full:
          res.status = 409;
          res.set_content("room is full", kText);
          break;
        case JoinStatus::TooManyRooms:
          res.status = 503;
          res.set_content("too many rooms open", kText);
          break;
      }
    });
  });

  svr.Post("/who", [this, guarded](const httplib::Request& req, httplib::Response& res) {
    const auto who = credentials(req);
    if (!who || req.body.size() != kDescriptionBytes) {
      res.status = 400;
      res.set_content("X", kText);
      return;
    }
    guarded(res, "X", [&] {
      if (store_.announce(*who, req.body)) {
        res.set_content("ok", kText);
      } else {
        res.status = 403;
        res.set_content("X", kText);
      }
    });
  });

  svr.Post("/update", [this, guarded](const httplib::Request& req, httplib::Response& res) {
    const auto who = credentials(req);
    if (!who) {
      res.status = 400;
      res.set_content("missing or malformed ROOMID, user or pass", kText);
      return;
    }
    if (req.body.size() != kUpdateBodyBytes) {
      res.status = 400;
      res.set_content("an update is 176 bytes", kText);
      return;
    }
    guarded(res, nullptr, [&] {
      const std::string_view body(req.body);
      UpdateAnswer answer;
      if (store_.update(*who, readEchoedValues(body), body.substr(kEchoBytes), answer)) {
        res.set_content(encodeUpdateAnswer(answer), kBytes);
      } else {
        res.status = 403;
        res.set_content("not seated", kText);
      }
    });
  });
}

RoomServer::~RoomServer() {
  stop();
  if (sweeper_.joinable()) sweeper_.join();
}

int RoomServer::bind() {
  if (options_.port == 0) return http_->bind_to_any_port(options_.host);
  return http_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
}

bool RoomServer::run() {
  {
    std::lock_guard lock(sweepMutex_);
    if (stopping_) return true;
    running_ = true;
    if (!sweeper_.joinable()) sweeper_ = std::thread([this] { sweepLoop(); });
  }
  const bool ok = http_->listen_after_bind();
  running_ = false;
  return ok;
}

void RoomServer::stop() {
  {
    std::lock_guard lock(sweepMutex_);
    stopping_ = true;
  }
  sweepWake_.notify_all();
  // A stop that lands between run() starting and the listener running would be
  // lost, so repeat it until run() has returned.
  while (running_) {
    http_->stop();
    if (!running_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

httplib::Server& RoomServer::http() { return *http_; }

void RoomServer::sweepLoop() {
  std::unique_lock lock(sweepMutex_);
  while (!stopping_) {
    sweepWake_.wait_for(lock, std::chrono::seconds(1));
    if (stopping_) break;
    lock.unlock();
    try {
      store_.sweep();
    } catch (const std::exception& e) {
      log_(std::string("error: sweep: ") + e.what());
    }
    lock.lock();
  }
}

}  // namespace rooms
