/*
 * Serves HTTP on a loopback port, with one handler behind every registered path. The handler
 * records the request, then picks the reply: the next scripted answer for that path while any are
 * left, else the standing answer, else a 404. The constructor binds the port and starts the
 * listening thread; the destructor stops and joins it. Requests and the test's own calls arrive on
 * different threads, so the answers and the record share one mutex.
 */
#include "support/fake_room_service.h"

#include <httplib.h>

#include <stdexcept>

namespace testsupport {

FakeRoomService::FakeRoomService() : server_(std::make_unique<httplib::Server>()) {
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(100000);
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    FakeAnswer a;
    {
      std::lock_guard lock(mutex_);
      FakeRequest r{req.method, req.path, {}, req.body};
      // httplib's header map compares names without regard to case and is another type, so the
      // entries are copied one by one.
      for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
      requests_.push_back(std::move(r));
      auto& queue = scripted_[req.path];
      auto it = answers_.find(req.path);
      if (!queue.empty()) {
        a = queue.front();
        queue.erase(queue.begin());
      } else if (it != answers_.end()) {
        a = it->second;
      } else {
        res.status = 404;
        return;
      }
    }
    // The lock is already released, so a slow answer does not block other requests or the test's
    // calls.
    if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
    res.status = a.status;
    res.set_content(a.body, "application/octet-stream");
  };
  server_->Get("/room", handle);
  server_->Post("/who", handle);
  server_->Post("/update", handle);
  server_->Post("/leave", handle);
  server_->Get("/leaderboard", handle);
  server_->Post("/leaderboard", handle);
  server_->Get("/chat", handle);
  server_->Post("/chat", handle);
  // The advert server's paths, for the game's advert adapter.
  server_->Post("/start", handle);
  server_->Get("/rewarded", handle);
  server_->Get("/native", handle);
  server_->Post("/watched", handle);
  // Binding before the thread starts fixes port_ for url(), and a failed bind throws with no
  // thread left to join.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake room service: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeRoomService::~FakeRoomService() {
  // stop() only takes effect once the listener runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
  thread_.join();
}

std::string FakeRoomService::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeRoomService::answer(const std::string& path, FakeAnswer a) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(a);
}

void FakeRoomService::script(const std::string& path, std::vector<FakeAnswer> answers) {
  std::lock_guard lock(mutex_);
  scripted_[path] = std::move(answers);
}

std::vector<FakeRequest> FakeRoomService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeRoomService::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : requests_) n += r.path == path;
  return n;
}

}  // namespace testsupport
