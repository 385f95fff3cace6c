#include "net/relay_host.h"

#include <algorithm>
#include <chrono>

namespace net {

RelayHost::RelayHost(std::shared_ptr<Bridge> bridge, int timeoutMs, int bufferKiB, RelayLimits limits)
    : state_(std::make_shared<State>(std::move(bridge), timeoutMs, bufferKiB, limits, std::make_shared<RelayState>())) {
}

RelayHost::~RelayHost() {
  if (thread_.joinable()) {
    state_->stopping.store(true);
    // Without the pump the accept thread may not come back; leave it be
    // rather than hang (it holds its own share of the state).
    if (state_->loopEnded.load()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
}

void RelayHost::start() {
  if (thread_.joinable()) return;
  if (state_->stopping.load()) {
    // A thread left running by an earlier stop keeps the old state and ends
    // on its own; this start gets a fresh one.
    auto fresh =
        std::make_shared<State>(state_->bridge, state_->timeout, state_->buffer, state_->limits, state_->relay);
    fresh->accepted.store(state_->accepted.load());
    state_ = std::move(fresh);
  }
  thread_ = std::thread([state = state_] { loop(state); });
}

void RelayHost::loop(const std::shared_ptr<State>& state) {
  auto& st = *state;
  while (!st.stopping.load()) {
    Bridge::SocketRef s;
    try {
      s = st.bridge->accept();
      if (st.stopping.load()) break;
      if (!s->Connected()) {
        // A failed accept (no listening socket, or no bridge slot free): a
        // slot is made by closing the connection that has waited longest.
        closeLongestWaiting(st, kMaxWaiting / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      s->sett(st.timeout);
      s->setbuf(st.buffer);
      auto user = std::make_shared<net::RelayUser>(st.relay, st.limits);
      {
        std::lock_guard lock(st.usersLock);
        std::erase_if(st.users, [](const auto& u) { return u->task && u->task->IsCompleted(); });
        st.users.push_back(user);
      }
      user->run(std::move(s));
      st.accepted.fetch_add(1);
      closeLongestWaiting(st, kMaxWaiting);
    } catch (const std::exception& e) {
      // A network failure costs this connection only; anything else is a
      // fault worth a line. Either way the loop goes on accepting.
      if (!dynamic_cast<const net::NetworkFailure*>(&e)) {
        st.relay->report(std::string("Relay: accept loop fault: ") + e.what());
      }
      try {
        if (s) s->Close();
      } catch (const std::exception&) {
        // the connection is dropped either way
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  st.loopEnded.store(true);
}

void RelayHost::closeLongestWaiting(State& st, int keep) {
  std::vector<std::shared_ptr<net::RelayUser>> waiting;
  {
    std::lock_guard lock(st.usersLock);
    std::erase_if(st.users, [](const auto& u) { return u->task && u->task->IsCompleted(); });
    for (const auto& u : st.users)
      if (u->waitingForRequest()) waiting.push_back(u);
  }
  if (static_cast<int>(waiting.size()) <= keep) return;
  std::sort(waiting.begin(), waiting.end(),
            [](const auto& a, const auto& b) { return a->waitingSince() < b->waitingSince(); });
  waiting.resize(waiting.size() - static_cast<std::size_t>(keep));
  for (const auto& u : waiting) u->closeConnection();
}

bool RelayHost::stop(const std::string& host, int port, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  Bridge& bridge = *state_->bridge;
  auto waitFor = [&](auto done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!bridge.addThreadMerge()) bridge.pump();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
  };
  auto state = state_;
  state->stopping.store(true);
  try {
    state->bridge->destroy(host, port);
  } catch (const std::exception&) {
    // the listening socket is gone or was never there
  }
  bool ok = true;
  if (thread_.joinable()) {
    ok = waitFor([&state] { return state->loopEnded.load(); });
    if (ok) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  std::vector<std::shared_ptr<net::RelayUser>> users;
  {
    std::lock_guard lock(state->usersLock);
    users.swap(state->users);
  }
  for (auto& u : users) u->closeConnection();
  ok = waitFor([&] {
         for (auto& u : users)
           if (u->task && !u->task->IsCompleted()) return false;
         return true;
       }) &&
       ok;
  return ok;
}

}  // namespace net
