#pragma once
// Counters for the operator's /metrics page, in Prometheus text format.
// Every counter is a relaxed atomic: any thread adds, /metrics reads.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace rooms {

enum class Route { Room, Who, Update, Leave, Leaderboard, Chat, Health, Metrics, Other, Count };

class Metrics {
 public:
  /// One answered request: its route, status and the time from its first byte to its answer.
  void request(Route route, int status, std::chrono::nanoseconds latency);
  /// A store call that failed (Redis unreachable, loading, timed out, or an error reply).
  void storeError() { storeErrors_.fetch_add(1, std::memory_order_relaxed); }
  /// A connection turned away at the connection cap.
  void refusedConnection() { refused_.fetch_add(1, std::memory_order_relaxed); }
  void connectionOpened() { open_.fetch_add(1, std::memory_order_relaxed); }
  void connectionClosed() { open_.fetch_sub(1, std::memory_order_relaxed); }
  [[nodiscard]] std::int64_t openConnections() const { return open_.load(std::memory_order_relaxed); }

  /// What the page says beside the counters.
  struct Page {
    long long rooms = -1;                    ///< the store's count; -1 when it does not know it
    long long players = -1;                  ///< the store's count; -1 when it does not know it
    long long processPlayers = -1;           ///< players this process heard within the player timeout
    int health = 0;                          ///< 0 ready, 1 degraded, 2 unavailable (what /health says)
    std::string storeText;                   ///< the store's own lines
    std::vector<long long> loopConnections;  ///< open connections on each event loop
  };
  /// The whole page.
  [[nodiscard]] std::string render(const Page& page) const;

  /// The statuses counted one by one; any other lands in the last slot ("other").
  static constexpr std::array<int, 16> kStatuses{200, 400, 403, 404, 405, 408, 409, 411,
                                                 413, 415, 422, 429, 431, 500, 503, 0};
  /// Upper bounds of the latency buckets, in seconds.
  static constexpr std::array<double, 12> kBuckets{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                   0.01,   0.025,   0.05,   0.1,   0.25,   1.0};

 private:
  static constexpr std::size_t kRoutes = static_cast<std::size_t>(Route::Count);
  std::array<std::array<std::atomic<std::uint64_t>, kStatuses.size()>, kRoutes> requests_{};
  std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> latency_{};  // the last one is +Inf
  std::atomic<std::uint64_t> latencySumNs_{0};
  std::atomic<std::uint64_t> storeErrors_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::int64_t> open_{0};
};

}  // namespace rooms
