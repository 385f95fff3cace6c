// vantorel-ads: the advert server (see ad_server.h).
//   vantorel-ads --listen HOST:PORT --assets DIR --reward-key-file FILE [--app-key KEY] [--redis HOST:PORT]
//   vantorel-ads --new-reward-key FILE   (writes a fresh secret key, prints its public key)
// DIR holds ads/house.json (the advert list) and textures/ (its pictures).
// The secret reward key is read from a file (or VANTOREL_ADS_REWARD_KEY), never
// from the command line, where other users of the machine could read it. The
// game checks rewards with its public key (ads.reward_public_key), printed at
// start.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "adserver/ad_server.h"
#include "base/parse.h"
#include "rooms/room_server.h"

namespace {

// Shared by callers on different threads, so that two log lines never mix on standard output.
std::mutex logMutex;

void logLine(const std::string& line) {
  std::lock_guard lock(logMutex);
  std::cout << line << std::endl;
}

rooms::ServiceAnswer send(const adserver::Reply& r) { return {r.status, r.body, r.contentType}; }

// The value of `name` in a query ("zone=rewarded&x=1"), %XX and '+' decoded.
std::string queryValue(const std::string& query, const std::string& name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    // A last pair has no '&': find gives npos and min turns it into the query's length. For
    // "zone=rewarded&x=1" the pairs start at 0 and 14, then at becomes 18, past the length 17, and
    // the loop ends before substr could throw.
    const auto end = std::min(query.find('&', at), query.size());
    const std::string_view pair = std::string_view(query).substr(at, end - at);
    // The '=' is part of the comparison, so asking for "zone" does not match "zones=1", nor a bare
    // "zone".
    if (pair.substr(0, name.size() + 1) == name + "=") {
      std::string out;
      const std::string_view v = pair.substr(name.size() + 1);
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') {
          out += ' ';
        } else if (v[i] == '%' && i + 2 < v.size()) {
          const auto hi = std::string_view("0123456789abcdef").find(static_cast<char>(std::tolower(v[i + 1])));
          const auto lo = std::string_view("0123456789abcdef").find(static_cast<char>(std::tolower(v[i + 2])));
          // One bad escape drops the whole value. A '%' with fewer than two characters after it
          // does not get here and is kept as it stands.
          if (hi == std::string_view::npos || lo == std::string_view::npos) return {};
          // For "%2F" hi is 2 and lo is 15, so 2 * 16 + 15 = 47, which is '/'. The step of 2 below
          // passes the two digits.
          out += static_cast<char>(hi * 16 + lo);
          i += 2;
        } else {
          out += v[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  return {};
}

// A picture's name: letters, digits, '_', '-' and folders, never '..'.
bool pictureName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '/' || name.back() == '/') return false;
  // Starts as if a slash came before the name; in the loop a slash after a slash is refused, so
  // "cars//red" fails at its second one.
  char last = '/';
  for (char c : name) {
    // Only lower-case letters pass. The dot is refused too, which is what rules out "..", and why
    // the route adds ".png" itself.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '/';
    if (!ok || (c == '/' && last == '/')) return false;
    last = c;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"vantorel-ads: the advert server of the game", "vantorel-ads"};
  std::string listen = "127.0.0.1:8090", assets = "assets", keyFile, appKey = "vantorel-local";
  cli.add_option("--listen", listen, "HOST:PORT to listen on (port 0: any free port)")->capture_default_str();
  cli.add_option("--assets", assets, "Folder holding ads/house.json and textures/")->capture_default_str();
  cli.add_option("--reward-key-file", keyFile, "File holding the key reward tokens are signed with");
  cli.add_option("--app-key", appKey, "Application key the game starts with")->capture_default_str();
  std::string newKeyFile, redis;
  std::size_t maxConnections = 10'000;
  cli.add_option("--redis", redis,
                 "keep the views (and so which were paid) in the Redis server at HOST:PORT, shared "
                 "by every advert server using it (default: in this process)");
  cli.add_option("--max-connections", maxConnections, "open connections past which new ones get a 503")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1'000'000}));
  cli.add_option("--new-reward-key", newKeyFile,
                 "Write a fresh secret reward key to FILE (readable by its owner only), print its public key, exit");
  // Returns from main here on a bad option, and also after printing --help.
  CLI11_PARSE(cli, argc, argv);

  if (!newKeyFile.empty()) {
    const std::string secret = adserver::newRewardSecretKey();
    // O_EXCL makes open fail when the file exists, so a key in use is not overwritten. The mode
    // 0600 applies from creation, leaving no moment when others could read the file.
    const int fd = ::open(newKeyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string line = secret + "\n";
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      std::cerr << "vantorel-ads: cannot write a new key to " << newKeyFile << " (it must not exist yet)\n";
      if (fd >= 0) ::close(fd);
      return 2;
    }
    ::close(fd);
    std::cout << "reward public key: " << adserver::rewardPublicKey(secret) << std::endl;
    return 0;
  }

  std::string rewardKey;
  if (!keyFile.empty()) {
    std::ifstream in(keyFile);
    // Only the first line is the key, and getline drops its newline. An empty file fails here; a
    // blank first line gives an empty key, refused below.
    if (!in || !std::getline(in, rewardKey)) {
      std::cerr << "vantorel-ads: cannot read the reward key from " << keyFile << "\n";
      return 2;
    }
  } else if (const char* env = std::getenv("VANTOREL_ADS_REWARD_KEY")) {
    rewardKey = env;
  }
  // The environment is looked at only when no key file was named, so this catches a run with
  // neither source as well as an empty value from either.
  if (rewardKey.empty()) {
    std::cerr << "vantorel-ads: no reward key (--reward-key-file FILE or VANTOREL_ADS_REWARD_KEY)\n";
    return 2;
  }
  const auto colon = listen.rfind(':');
  int port = -1;
  if (colon != std::string::npos)
    port = base::toNumber<int32_t>(std::string_view(listen).substr(colon + 1)).value_or(-1);
  if (port < 0 || port > 65535) {
    std::cerr << "vantorel-ads: --listen: expected HOST:PORT\n";
    return 2;
  }
  const std::string host = listen.substr(0, colon);
  std::unique_ptr<adserver::ViewRecord> record;
  if (!redis.empty()) {
    const auto c = redis.rfind(':');
    const int redisPort =
        c == std::string::npos ? -1 : base::toNumber<int32_t>(std::string_view(redis).substr(c + 1)).value_or(-1);
    // Unlike --listen, port 0 is refused, since it names no server to connect to, and so is an
    // empty host, as in ":6379".
    if (c == std::string::npos || c == 0 || redisPort <= 0 || redisPort > 65535) {
      std::cerr << "vantorel-ads: --redis: expected HOST:PORT\n";
      return 2;
    }
    auto shared = std::make_unique<adserver::RedisViews>(redis.substr(0, c), redisPort);
    // A Redis that is down does not stop the start: the failure is printed and the record is used
    // all the same.
    try {
      shared->ping();
    } catch (const std::exception& e) {
      std::cerr << "vantorel-ads: " << e.what() << " (answering 503 for views until it answers)\n";
    }
    record = std::move(shared);
  }
  std::unique_ptr<adserver::AdService> service;
  try {
    // Takes over the record; a null one, when --redis was not given, means the views stay in this
    // process.
    service = adserver::AdService::fromFile(std::filesystem::path(assets) / "ads/house.json", appKey, rewardKey,
                                            std::move(record));
  } catch (const std::exception& e) {
    std::cerr << "vantorel-ads: " << e.what() << "\n";
    return 2;
  }

  // Signals are taken by one thread with sigwait; every other thread has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads inherit the mask of the thread that creates them, so this must come before the server
  // and the signal thread start theirs. A thread with SIGTERM unblocked could take it by its
  // default action and end the process without a clean stop.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then returns an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // The room service's front: event loops, deadlines for slow and half-sent
  // requests, an idle timeout and a connection cap.
  rooms::ServerOptions options;
  options.host = host;
  options.port = port;
  options.maxBodyBytes = 4096;
  options.requestTimeout = std::chrono::seconds(5);
  options.idleTimeout = std::chrono::seconds(15);
  options.maxConnections = maxConnections;
  options.blockingRoutes = !redis.empty();  // Redis calls wait on the network: on workers
  options.storeThreads = 16;
  rooms::RoomServer server(options, [](const std::string& line) { logLine("vantorel-ads: " + line); });
  // The handlers hold service by reference; it is declared before server, so it is destroyed after
  // it.
  server.addServiceRoute("POST", "/start",
                         [&](const rooms::ServiceRequest& r) { return send(service->start(r.body)); });
  server.addServiceRoute("GET", "/rewarded", [&](const rooms::ServiceRequest& r) {
    return send(service->rewarded(queryValue(r.query, "zone")));
  });
  server.addServiceRoute("POST", "/watched",
                         [&](const rooms::ServiceRequest& r) { return send(service->watched(r.body)); });
  server.addServiceRoute("GET", "/native", [&](const rooms::ServiceRequest& r) {
    return send(service->native(queryValue(r.query, "zone")));
  });
  server.addServiceRoute("POST", "/click",
                         [&](const rooms::ServiceRequest& r) { return send(service->click(r.body)); });
  const std::filesystem::path textures = std::filesystem::path(assets) / "textures";
  server.addServiceRoute("GET", "/creatives/", [&](const rooms::ServiceRequest& r) -> rooms::ServiceAnswer {
    // "/creatives/cars/red" leaves "cars/red", which is checked before it becomes part of a path
    // and then opens textures/cars/red.png.
    const std::string name = r.path.substr(std::string("/creatives/").size());
    if (!pictureName(name)) return {404, "no such picture"};
    std::ifstream in(textures / (name + ".png"), std::ios::binary);
    if (!in) return {404, "no such picture"};
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {200, std::move(bytes), "image/png"};
  });
  // Gives the port really bound, which the log line below needs when --listen asked for port 0.
  // Failing here returns before signalThread exists; leaving main with an unjoined thread would
  // terminate the program.
  const int bound = server.bind();
  if (bound < 0) {
    std::cerr << "vantorel-ads: cannot listen on " << listen << "\n";
    return 1;
  }
  std::atomic<bool> finished{false};
  std::thread signalThread([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.stop();
  });
  logLine("reward public key: " + adserver::rewardPublicKey(rewardKey));
  logLine("listening on " + host + ":" + std::to_string(bound) +
          (redis.empty() ? "" : " (views in redis " + redis + ")"));
  // Blocks until the signal thread calls stop, or until the server ends by itself.
  const bool ok = server.run();
  finished = true;
  kill(getpid(), SIGTERM);  // wakes the signal thread if no signal came
  // The thread uses server and stopSignals by reference, so it must end before main's locals go.
  signalThread.join();
  logLine("stopped");
  return ok ? 0 : 1;
}
