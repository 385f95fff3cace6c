#pragma once
// The room service's HTTP front: GET /room, POST /who, POST /update (with or
// without the driver's signals, wire.h), POST and GET /chat (chat_rooms.h),
// POST /leave (gives a seat up at once; clients that never send it lose their
// seat at the player timeout, as before), the race leaderboards (POST and GET
// /leaderboard, see room_server.cpp), and the operator's GET /health and
// GET /metrics.
//
// Connections are served by a few event-loop threads (ServerOptions::threads),
// one event loop each, every connection on one of them, so an idle or slow
// client costs a socket and a few kilobytes, never a thread. A store that blocks (Redis) is called
// on a separate pool of worker threads, except for /update, which goes
// through the store's pipeline on the connection's own loop; the memory
// store is called in place.
// Requests on one connection are answered in the order they came.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rooms/address_caps.h"
#include "rooms/cors.h"
#include "rooms/room_store.h"
#include "rooms/throttle.h"

namespace rooms {

class ChatStore;

/// The plausible best times of a route, in milliseconds.
struct RouteTimes {
  std::int64_t minMs = 0;
  std::int64_t maxMs = 0;
};
/// Race times a leaderboard takes: on a listed route within its bounds; when
/// no route is listed, on any route within the default bounds.
struct LeaderboardRules {
  std::map<std::string, RouteTimes, std::less<>> routes;
  RouteTimes unlisted{5'000, 3'600'000};
  std::size_t top = 100;  ///< lines of a leaderboard answer
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;                                     ///< 0 picks a free port
  int threads = 2;                                  ///< event-loop threads serving connections
  int storeThreads = 64;                            ///< workers for a store that blocks (Redis)
  std::size_t maxBodyBytes = 4096;                  ///< larger bodies are refused with 413 unread
  std::size_t maxHeaderBytes = 8192;                ///< larger request heads are refused with 431
  std::chrono::milliseconds requestTimeout{5'000};  ///< a request's head and body must arrive within this
  std::chrono::milliseconds idleTimeout{15'000};    ///< a kept-alive connection with no request is closed after this
  std::size_t maxConnections = 20'000;              ///< connections past this get a 503 and are closed
  int backlog = 4096;                               ///< listen backlog (the kernel caps it at somaxconn)
  bool accessLog = false;                           ///< one log line per request
  bool blockingRoutes = false;                      ///< service routes wait on the network: run them on workers
  bool pipelinedUpdates = true;                     ///< a store that blocks takes /update through its pipeline
  ThrottleOptions throttle;                         ///< wrong-pass throttling
  AddressCapOptions addressCaps;                    ///< seats and rooms per client address
  /// Peers whose X-Forwarded-For is believed (the balancer): for a request
  /// from one of them the client's address is the header's last entry.
  std::vector<std::string> trustedProxies;
  LeaderboardRules leaderboard;  ///< which race times are plausible
  /// Origins of web pages whose requests are answered for the browser (CORS, exact match).
  std::vector<std::string> corsOrigins = kDefaultCorsOrigins;
  /// Where the rooms' chat lines are kept (RedisChat beside a RedisStore);
  /// none: in this process's memory.
  std::shared_ptr<ChatStore> chat;
};

/// One line of the service log (start, stop, errors). Never given a secret.
using LogSink = std::function<void(const std::string&)>;

/// What a service route sees of a request (see RoomServer's second constructor).
struct ServiceRequest {
  std::string method;  ///< "GET", "POST", ...
  std::string path;    ///< the target without its query
  std::string query;   ///< after the '?', without it; empty when none
  std::string body;
  std::string client;  ///< the client's address (the balancer's X-Forwarded-For when trusted)
};
struct ServiceAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
};
/// Called on a loop thread, or on a worker when ServerOptions::blockingRoutes.
using ServiceRoute = std::function<ServiceAnswer(const ServiceRequest&)>;

/// An extra route's answer (benchmarks add a constant reference route).
struct ExtraAnswer {
  int status = 200;
  std::string body;
};
using ExtraRoute = std::function<ExtraAnswer(const std::string& body)>;

class RoomServer {
 public:
  RoomServer(RoomStore& store, ServerOptions options, LogSink log);
  /// The same front for a service of its own (the advert server): no room
  /// routes, only /health, /metrics and the routes added with addServiceRoute.
  RoomServer(ServerOptions options, LogSink log);
  ~RoomServer();
  RoomServer(const RoomServer&) = delete;
  RoomServer& operator=(const RoomServer&) = delete;

  /// Binds the listening socket; returns the bound port, or -1 on failure.
  int bind();
  /// Serves until stop(); returns false if serving failed to start.
  bool run();
  /// Thread-safe, also before run(); makes run() return at once, whatever the
  /// clients hold. Open connections are dropped.
  void stop();

  /// Adds a POST route beside the game's (call before run()).
  void addRoute(const std::string& path, ExtraRoute route);
  /// Adds a route for `method` at `path`, or at every path under it when it
  /// ends in '/' (call before run()).
  void addServiceRoute(const std::string& method, const std::string& path, ServiceRoute route);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace rooms
