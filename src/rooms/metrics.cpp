/*
 * Counts answered requests by route and status, sorts the latency of game requests into a
 * histogram, and writes it all out as one text page. request() may run while render() reads, and
 * each number is loaded on its own, so a page is not an exact snapshot. Figures the class does not
 * hold itself, such as rooms and health, reach render() through Page.
 */
#include "rooms/metrics.h"

#include <cstdio>

namespace rooms {

namespace {

// Indexed by Route, so the order must follow the enum. A name too few would still compile and
// leave a null pointer for render() to print.
constexpr std::array<const char*, static_cast<std::size_t>(Route::Count)> kRouteNames{
    "/room", "/who", "/update", "/leave", "/leaderboard", "/chat", "/health", "/metrics", "other"};

std::size_t statusSlot(int status) {
  // The last slot is left out of the search, as it stands for the statuses not listed: 404 gives
  // slot 3, 502 gives slot 15.
  for (std::size_t i = 0; i + 1 < Metrics::kStatuses.size(); ++i)
    if (Metrics::kStatuses[i] == status) return i;
  return Metrics::kStatuses.size() - 1;
}

}  // namespace

void Metrics::request(Route route, int status, std::chrono::nanoseconds latency) {
  requests_[static_cast<std::size_t>(route)][statusSlot(status)].fetch_add(1, std::memory_order_relaxed);
  // Only these four routes are timed, so the histogram's count can be lower than the total of
  // requests.
  if (route != Route::Room && route != Route::Who && route != Route::Update && route != Route::Leave) return;
  const double seconds = std::chrono::duration<double>(latency).count();
  // Finds the first bound not below the time: 0.0007 s lands in slot 3 (0.001), and 2 s passes all
  // twelve bounds into the +Inf slot.
  std::size_t b = 0;
  while (b < kBuckets.size() && seconds > kBuckets[b]) ++b;
  latency_[b].fetch_add(1, std::memory_order_relaxed);
  latencySumNs_.fetch_add(static_cast<std::uint64_t>(latency.count()), std::memory_order_relaxed);
}

std::string Metrics::render(const Page& page) const {
  std::string out;
  // Shared by every snprintf below, which cuts longer text and so would lose its closing newline.
  char line[256];
  out += "# HELP vantorel_rooms_requests_total Requests answered, by route and status.\n";
  out += "# TYPE vantorel_rooms_requests_total counter\n";
  for (std::size_t r = 0; r < kRoutes; ++r) {
    for (std::size_t s = 0; s < kStatuses.size(); ++s) {
      const auto n = requests_[r][s].load(std::memory_order_relaxed);
      if (n == 0) continue;
      const std::string status = kStatuses[s] == 0 ? std::string("other") : std::to_string(kStatuses[s]);
      std::snprintf(line, sizeof line, "vantorel_rooms_requests_total{route=\"%s\",status=\"%s\"} %llu\n",
                    kRouteNames[r], status.c_str(), static_cast<unsigned long long>(n));
      out += line;
    }
  }
  out += "# HELP vantorel_rooms_request_seconds Time from a game request's first byte to its answer.\n";
  out += "# TYPE vantorel_rooms_request_seconds histogram\n";
  std::uint64_t cumulative = 0;
  for (std::size_t b = 0; b <= kBuckets.size(); ++b) {
    // Each request was added to one slot only, but Prometheus expects running totals: slots of 3,
    // 2 and 0 are written as 3, 5 and 5.
    cumulative += latency_[b].load(std::memory_order_relaxed);
    if (b < kBuckets.size()) {
      std::snprintf(line, sizeof line, "vantorel_rooms_request_seconds_bucket{le=\"%g\"} %llu\n", kBuckets[b],
                    static_cast<unsigned long long>(cumulative));
    } else {
      std::snprintf(line, sizeof line, "vantorel_rooms_request_seconds_bucket{le=\"+Inf\"} %llu\n",
                    static_cast<unsigned long long>(cumulative));
    }
    out += line;
  }
  // The count reuses the +Inf total, so the two always agree. The sum is kept in nanoseconds and
  // turned into seconds here.
  std::snprintf(line, sizeof line,
                "vantorel_rooms_request_seconds_sum %.9f\nvantorel_rooms_request_seconds_count %llu\n",
                static_cast<double>(latencySumNs_.load(std::memory_order_relaxed)) * 1e-9,
                static_cast<unsigned long long>(cumulative));
  out += line;
  auto gauge = [&](const char* name, const char* help, long long value) {
    // A negative value means the number is unknown, so the metric is left out rather than shown as
    // 0.
    if (value < 0) return;
    std::snprintf(line, sizeof line, "# HELP %s %s\n# TYPE %s gauge\n%s %lld\n", name, help, name, name, value);
    out += line;
  };
  auto counter = [&](const char* name, const char* help, std::uint64_t value) {
    std::snprintf(line, sizeof line, "# HELP %s %s\n# TYPE %s counter\n%s %llu\n", name, help, name, name,
                  static_cast<unsigned long long>(value));
    out += line;
  };
  gauge("vantorel_rooms_rooms", "Rooms held.", page.rooms);
  gauge("vantorel_rooms_players", "Players seated.", page.players);
  gauge("vantorel_rooms_process_players", "Players this process heard within the player timeout.", page.processPlayers);
  out += "# HELP vantorel_rooms_health What /health says: 1 for the state it is in.\n";
  out += "# TYPE vantorel_rooms_health gauge\n";
  const char* states[] = {"ready", "degraded", "unavailable"};
  // Each state gets a line: health 1 writes ready 0, degraded 1, unavailable 0.
  for (int i = 0; i < 3; ++i) {
    std::snprintf(line, sizeof line, "vantorel_rooms_health{state=\"%s\"} %d\n", states[i], page.health == i ? 1 : 0);
    out += line;
  }
  gauge("vantorel_rooms_connections", "Open client connections.", open_.load(std::memory_order_relaxed));
  if (!page.loopConnections.empty()) {
    out += "# HELP vantorel_rooms_loop_connections Open client connections on each event-loop thread.\n";
    out += "# TYPE vantorel_rooms_loop_connections gauge\n";
    for (std::size_t i = 0; i < page.loopConnections.size(); ++i) {
      std::snprintf(line, sizeof line, "vantorel_rooms_loop_connections{loop=\"%zu\"} %lld\n", i,
                    page.loopConnections[i]);
      out += line;
    }
  }
  counter("vantorel_rooms_redis_errors_total", "Store calls that failed.",
          storeErrors_.load(std::memory_order_relaxed));
  counter("vantorel_rooms_refused_connections_total", "Connections turned away at the connection cap.",
          refused_.load(std::memory_order_relaxed));
  // Appended as it stands, so it must already be in the page's format and end with a newline.
  out += page.storeText;
  return out;
}

}  // namespace rooms
