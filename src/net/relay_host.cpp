#include "net/relay_host.h"

#include <chrono>

namespace net {

using ClassLibrary1::Class1;

RelayHost::~RelayHost() {
  if (thread_.joinable()) {
    stopping_.store(true);
    // Without the pump the accept thread may not come back; leave it be
    // rather than hang (its state is shared and outlives nothing it uses).
    if (loopEnded_.load()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
}

void RelayHost::start() {
  if (thread_.joinable()) return;
  stopping_.store(false);
  loopEnded_.store(false);
  thread_ = std::thread([this] { loop(); });
}

void RelayHost::loop() {
  while (!stopping_.load()) {
    Class1::SocketRef s;
    try {
      s = Class1::accept();
      if (stopping_.load()) break;
      if (!s->Connected()) {
        // a failed accept (no listening socket, or no bridge slot free)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      s->sett(timeout_);
      s->setbuf(buffer_);
      auto user = std::make_shared<acloc::UserM>();
      {
        std::lock_guard lock(usersLock_);
        std::erase_if(users_, [](const auto& u) { return u->task && u->task->IsCompleted(); });
        users_.push_back(user);
      }
      user->run(std::move(s));
      accepted_.fetch_add(1);
    } catch (...) {
      if (s) s->Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  loopEnded_.store(true);
}

bool RelayHost::stop(const std::string& host, int port, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  auto waitFor = [&](auto done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!Class1::addThreadMerge()) Class1::Updat();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
  };
  stopping_.store(true);
  try {
    Class1::destroy(host, port);
  } catch (...) {
  }
  bool ok = true;
  if (thread_.joinable()) {
    ok = waitFor([this] { return loopEnded_.load(); });
    if (ok) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  std::vector<std::shared_ptr<acloc::UserM>> users;
  {
    std::lock_guard lock(usersLock_);
    users.swap(users_);
  }
  for (auto& u : users) u->closeConnection();
  ok = waitFor([&] {
         for (auto& u : users)
           if (u->task && !u->task->IsCompleted()) return false;
         return true;
       }) && ok;
  return ok;
}

}  // namespace net
