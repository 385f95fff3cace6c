#pragma once
// A small stand-in for the room service (and the advert server) on loopback:
// answers each path with whatever the test sets, and records what the client
// sent.
// Served on its own thread; every accessor is thread-safe.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

struct FakeRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
};

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  ///< answer this late (to look hung)
};

class FakeRoomService {
 public:
  FakeRoomService();
  ~FakeRoomService();
  FakeRoomService(const FakeRoomService&) = delete;
  FakeRoomService& operator=(const FakeRoomService&) = delete;

  /// "http://127.0.0.1:PORT"
  [[nodiscard]] std::string url() const;
  /// Sets the answer for a path ("/room", "/who", "/update", "/leave", the
  /// leaderboard's, the chat's, or the advert server's "/start", "/rewarded",
  /// "/native", "/watched").
  void answer(const std::string& path, FakeAnswer a);
  /// Answers the next requests to path with these, in order; the answer set
  /// with answer() serves the ones after them.
  void script(const std::string& path, std::vector<FakeAnswer> answers);
  [[nodiscard]] std::vector<FakeRequest> requests() const;
  [[nodiscard]] std::size_t count(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, FakeAnswer> answers_;
  std::map<std::string, std::vector<FakeAnswer>> scripted_;  // front first
  std::vector<FakeRequest> requests_;
};

}  // namespace testsupport
