// vantorel-rooms: the internet room service.
//   vantorel-rooms --listen HOST:PORT [--redis HOST:PORT] [--player-timeout S] [--max-rooms N] ...
// (--help lists every setting: threads, timeouts, connection cap, backlog, throttling, access log).
// Logs one line per start, stop and error on stdout; stops cleanly on SIGINT/SIGTERM.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/parse.h"
#include "rooms/memory_store.h"
#include "rooms/redis_chat.h"
#include "rooms/redis_store.h"
#include "rooms/room_server.h"

namespace {

// Keeps lines whole when the main thread, the signal thread and the server, which is handed
// logLine, write at the same time.
std::mutex logMutex;

void logLine(const std::string& line) {
  std::lock_guard lock(logMutex);
  std::cout << "vantorel-rooms: " << line << std::endl;
}

struct HostPort {
  std::string host;
  int port = 0;
};

// Splits at the last colon, so a bracketed IPv6 address works: "[::1]:8080" gives host "::1" and
// port 8080. An empty host or port is refused. Port 0 passes here, because --listen allows it;
// --redis rejects it separately.
std::optional<HostPort> parseHostPort(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::int32_t p = 0;
  // The digit test runs before the number is parsed, so signs and spaces are refused whatever the
  // parser accepts, and only the upper end of the port range is left to check.
  if (host.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
      base::parseNumber(port, p) != base::NumberFault::None || p > 65535)
    return std::nullopt;
  return HostPort{host, p};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Vantorel internet room service"};
  std::string listen;
  std::string redis;
  double playerTimeout = 10.0;
  std::size_t maxRooms = 10'000;
  rooms::ServerOptions options;
  double requestTimeout = 5.0;
  double idleTimeout = 15.0;
  double throttleWindow = 10.0;
  app.add_option("--listen", listen, "address to serve on, HOST:PORT (port 0 picks a free one)")->required();
  bool redisCluster = false;
  app.add_option("--redis", redis, "share rooms through the Redis server at HOST:PORT (default: in memory)");
  app.add_flag("--redis-cluster", redisCluster, "the --redis server is one node of a Redis Cluster");
  app.add_option("--player-timeout", playerTimeout, "seconds of silence after which a player loses its slot")
      ->check(CLI::Range(0.001, 86400.0));
  app.add_option("--max-rooms", maxRooms, "rooms held at once (0: no limit)");
  app.add_option("--threads", options.threads, "event-loop threads serving the connections")->check(CLI::Range(1, 256));
  app.add_option("--store-threads", options.storeThreads, "worker threads waiting on Redis")
      ->check(CLI::Range(1, 1024));
  bool blockingUpdates = false;
  app.add_flag("--blocking-updates", blockingUpdates,
               "send each /update to Redis from a worker thread instead of pipelining them on the event loops");
  app.add_option("--request-timeout", requestTimeout, "seconds within which a request's head and body must arrive")
      ->check(CLI::Range(0.001, 3600.0));
  app.add_option("--idle-timeout", idleTimeout, "seconds after which an idle kept-alive connection is closed")
      ->check(CLI::Range(0.001, 86400.0));
  app.add_option("--max-connections", options.maxConnections, "open connections past which new ones get a 503")
      ->check(CLI::Range(std::size_t{1}, std::size_t{10'000'000}));
  app.add_option("--backlog", options.backlog, "listen backlog (the kernel caps it at net.core.somaxconn)")
      ->check(CLI::Range(1, 1'000'000));
  app.add_option("--wrong-pass-limit", options.throttle.seatFailures,
                 "wrong passes for one seat within the window before further tries get 429")
      ->check(CLI::Range(1, 1'000'000));
  app.add_option("--wrong-pass-address-limit", options.throttle.addressFailures,
                 "wrong passes from one client address within the window before further tries get 429")
      ->check(CLI::Range(1, 1'000'000));
  app.add_option("--wrong-pass-window", throttleWindow,
                 "seconds over which wrong passes are counted (0: no throttling)")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--max-seats-per-address", options.addressCaps.maxSeats,
                 "seats one client address may hold at once (0: no cap)");
  app.add_option("--max-rooms-per-address", options.addressCaps.maxRooms,
                 "rooms one client address may hold a seat in at once (0: no cap)");
  app.add_option("--trusted-proxy", options.trustedProxies,
                 "address of a balancer whose X-Forwarded-For names the client (repeatable)");
  std::vector<std::string> corsOrigins;
  app.add_option("--cors-origin", corsOrigins,
                 "origin of a web page (the browser build) that may call the service, e.g. https://play.example "
                 "(repeatable; default: the page make play-web serves, http://127.0.0.1:8000 and "
                 "http://localhost:8000)");
  std::vector<std::string> raceRoutes;
  app.add_option("--race-route", raceRoutes,
                 "a race route and its plausible best times, NAME:MIN_SECONDS:MAX_SECONDS (repeatable; once one is "
                 "given, times on other routes are refused)");
  app.add_flag("--access-log", options.accessLog, "log one line per request");
  // This macro returns from main on a bad option or after --help, so the code below runs only with
  // values that passed their range checks.
  CLI11_PARSE(app, argc, argv);
  options.pipelinedUpdates = !blockingUpdates;
  // Origins given on the command line replace the default list instead of adding to it.
  if (!corsOrigins.empty()) options.corsOrigins = corsOrigins;

  for (const auto& r : raceRoutes) {
    const auto first = r.find(':');
    const auto second = first == std::string::npos ? std::string::npos : r.find(':', first + 1);
    double lo = 0, hi = 0;
    // The name must not be empty and cannot hold a colon, since the first colon ends it. For
    // "city:30:600" the colons are at 4 and 7, which gives the name "city" and the bounds 30 and
    // 600.
    bool ok = first != std::string::npos && second != std::string::npos && first > 0;
    if (ok) {
      const auto a = base::toNumber<double>(std::string_view(r).substr(first + 1, second - first - 1));
      const auto b = base::toNumber<double>(std::string_view(r).substr(second + 1));
      // A NaN fails these comparisons and an infinite bound fails the last two, so the rounding
      // below gets finite values only. Equal bounds are refused as well.
      ok = a && b && *a >= 0 && *b > *a && *b <= 86400;
      if (ok) lo = *a, hi = *b;
    }
    if (!ok) {
      std::cerr << "--race-route: expected NAME:MIN_SECONDS:MAX_SECONDS, got " << r << "\n";
      return 2;
    }
    // Bounds are kept in whole milliseconds, so 30 and 600 seconds become 30000 and 600000. A
    // route given twice keeps the later pair.
    options.leaderboard.routes[r.substr(0, first)] = {std::llround(lo * 1000.0), std::llround(hi * 1000.0)};
  }

  const auto listenAt = parseHostPort(listen);
  if (!listenAt) {
    std::cerr << "--listen: expected HOST:PORT, got " << listen << "\n";
    return 2;
  }
  if (redisCluster && redis.empty()) {
    std::cerr << "--redis-cluster: give one node of the cluster with --redis HOST:PORT\n";
    return 2;
  }
  std::optional<HostPort> redisAt;
  if (!redis.empty()) {
    redisAt = parseHostPort(redis);
    // Port 0 asks the system to choose when listening, but it names nothing to connect to.
    if (!redisAt || redisAt->port == 0) {
      std::cerr << "--redis: expected HOST:PORT, got " << redis << "\n";
      return 2;
    }
  }

  // Signals are taken by one thread with sigwait; every other thread has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads inherit the mask of the thread that creates them, so this has to come before anything
  // below that may start one. A thread with these signals unblocked could take a SIGTERM by its
  // default action, which ends the process without a clean stop.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the peer has closed would otherwise kill the process; ignored, the
  // write fails with an error instead.
  signal(SIGPIPE, SIG_IGN);

  rooms::StoreLimits limits;
  // The option's lower limit of 0.001 seconds comes out as 1 millisecond, so the timeout never
  // rounds to zero.
  limits.playerTimeout = std::chrono::milliseconds(static_cast<long long>(std::llround(playerTimeout * 1000.0)));
  limits.maxRooms = maxRooms;

  // Declared before the server, which is given a reference to it, so it is destroyed after the
  // server.
  std::unique_ptr<rooms::RoomStore> store;
  std::string backend = "memory";
  if (redisAt) {
    rooms::RedisAddress address;
    address.host = redisAt->host;
    address.port = redisAt->port;
    address.cluster = redisCluster;
    auto redisStore = std::make_unique<rooms::RedisStore>(address, limits);
    // A failed ping is logged and the start goes on, so the service can come up before Redis does.
    try {
      redisStore->ping();
    } catch (const std::exception& e) {
      logLine(std::string("error: ") + e.what() + " (serving 503 until it answers)");
    }
    // Must be made before the move below, which leaves redisStore null. The store object itself
    // stays where it is, so passing it by reference here is not upset by the change of owner.
    options.chat = std::make_shared<rooms::RedisChat>(*redisStore);  // the rooms' chat beside them
    store = std::move(redisStore);
    backend =
        std::string(redisCluster ? "redis cluster " : "redis ") + redisAt->host + ":" + std::to_string(redisAt->port);
  } else {
    store = std::make_unique<rooms::MemoryStore>(limits);
  }

  // Rounds to the nearest millisecond instead of cutting off, so 0.0015 seconds gives 2 where
  // truncation would give 1.
  auto millis = [](double seconds) { return std::chrono::milliseconds(std::llround(seconds * 1000.0)); };
  options.host = listenAt->host;
  options.port = listenAt->port;
  options.requestTimeout = millis(requestTimeout);
  options.idleTimeout = millis(idleTimeout);
  options.throttle.window = millis(throttleWindow);
  // Uses the players' own timeout, so a silent player stops counting against its address after the
  // same span that costs it its slot.
  options.addressCaps.seatLifetime = limits.playerTimeout;
  rooms::RoomServer server(*store, options, logLine);
  // Yields the port actually bound, which the log line below reports; with port 0 that is the only
  // way to learn it. Binding comes before the signal thread starts, so a failure can return with
  // no thread to join.
  const int port = server.bind();
  if (port < 0) {
    logLine("error: cannot listen on " + listen);
    return 1;
  }

  // Tells the signal thread whether its wake-up was a real stop request or the one main sends
  // itself after serving has ended.
  std::atomic<bool> finished{false};
  std::thread signalThread([&] {
    int sig = 0;
    // A stop signal that arrived since the mask was set is still pending and is picked up here, so
    // one sent during start-up is not lost.
    sigwait(&stopSignals, &sig);
    if (!finished) logLine(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    server.stop();
  });

  logLine("listening on " + listenAt->host + ":" + std::to_string(port) + " (" + backend + ")");
  const bool ok = server.run();
  // Set before the kill, so the thread woken by it does not log a stop signal nobody sent.
  finished = true;
  // Without this the join would wait for ever when serving ended by itself. If a real signal
  // already ended the thread, this one stays blocked and pending, and the process still exits
  // normally.
  kill(getpid(), SIGTERM);  // wakes the signal thread if no signal came
  signalThread.join();
  if (!ok) logLine("error: serving failed");
  logLine("stopped");
  // Exit status 1 means listening or serving failed, while 2 above marks a setting refused after
  // parsing.
  return ok ? 0 : 1;
}
