#include "net/socket_bridge.h"

#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace net {

namespace detail {

// Where a waiting caller sleeps: 0 while its call is queued, then kDone or
// kDropped, written by the main thread, which then wakes that caller alone.
// Waiters are pooled for as long as their bridge lives: the main thread may
// still be in its wake-up call when the woken thread has already gone on (or
// ended), so the object it touches must outlive both.
struct Waiter {
  static constexpr std::uint32_t kDone = 1;
  static constexpr std::uint32_t kDropped = 2;
  std::atomic<std::uint32_t> state{0};
  Waiter* nextFree = nullptr;  // pool link, under the pool's mutex

  void finish(std::uint32_t how) {
    state.store(how, std::memory_order_release);
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
    state.notify_one();
#endif
  }
  // Blocks until finish; answers how. The standard library's atomic wait
  // spins and yields before it sleeps, which costs more than the call being
  // waited for: on Linux the thread goes straight to sleep in the kernel.
  std::uint32_t await() {
    std::uint32_t s;
    while ((s = state.load(std::memory_order_acquire)) == 0) {
#if defined(__linux__)
      syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
#else
      state.wait(0, std::memory_order_acquire);
#endif
    }
    return s;
  }
};
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

}  // namespace detail

namespace {

using detail::Call;
using detail::Waiter;

struct WaiterPool {
  std::mutex m;
  Waiter* free = nullptr;
  std::atomic<int> waiting{0};

  Waiter* take() {
    {
      std::lock_guard lock(m);
      if (free) {
        Waiter* w = free;
        free = w->nextFree;
        w->state.store(0, std::memory_order_relaxed);
        return w;
      }
    }
    return new Waiter;  // pooled for good, see Waiter
  }
  void give(Waiter* w) {
    std::lock_guard lock(m);
    w->nextFree = free;
    free = w;
  }
  WaiterPool() = default;
  WaiterPool(const WaiterPool&) = delete;
  WaiterPool& operator=(const WaiterPool&) = delete;
  // The bridge goes only once nobody can wait on it any more (every waiting
  // caller holds a share of it), so every waiter is back in the pool.
  ~WaiterPool() {
    while (Waiter* w = free) {
      free = w->nextFree;
      delete w;
    }
  }
};

// How often the pump asks every polling call again even without news from the
// plugin: reads and writes with a deadline fail once it has passed.
constexpr auto kAskEveryone = std::chrono::milliseconds(10);
constexpr std::size_t kProgressSlots = 1024;  // progress counts by socket id (ids that collide share one)

}  // namespace

namespace detail {

// The bridge's state: the documented static state of the bridge (`sockets`,
// `loc`, `iprosses`, `frameact`, `classes`, `thread`), one per bridge, and
// what the pump keeps between runs.
struct BridgeState {
  BridgeState() : thread(std::this_thread::get_id()) {
#if defined(__linux__)
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
#endif
  }
  ~BridgeState() {
#if defined(__linux__)
    if (wakeFd >= 0) ::close(wakeFd);
#endif
  }
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;
  detail::Queue global;                                               // `loc`, `iprosses`, `frameact`
  std::array<std::weak_ptr<Bridge::Socket>, Bridge::kSlots> sockets;  // main thread
  std::atomic<net::SocketPlugin*> classes{nullptr};
  std::atomic<std::thread::id> thread;
  WaiterPool waiters;
  // Work for the pump: bumped by wakePump; the pump notes it as it begins.
  std::atomic<std::uint32_t> work{0};
  std::uint32_t workSeen = 0;  // main thread
  // 0 awake, 1 asleep on `wake`, 2 asleep in the plugin's await (woken through wakeFd).
  std::atomic<int> sleeping{0};
  std::mutex sleepLock;
  std::condition_variable wake;
  int wakeFd = -1;
  // Progress of the plugin's sockets (main thread): a socket's count goes up
  // when the plugin reports it may have made progress, and when a call on it
  // finishes. A call that polled is asked again once its count has moved.
  std::array<std::uint32_t, kProgressSlots> progress{};
  // "Ask everyone again": bumped when the plugin reports a settled connect or
  // accept, and every kAskEveryone.
  std::atomic<std::uint32_t> everyone{0};
  std::chrono::steady_clock::time_point lastEveryone{};
  bool awaitable = false;  // the plugin's await works (main thread)
  bool gathered = false;   // progress was gathered since the last pump began (main thread)
  std::uint64_t pumps = 0;
};

}  // namespace detail

namespace {

using detail::BridgeState;

bool onMainThread(const BridgeState& s) {
  return s.thread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

std::uint32_t& progressOf(BridgeState& s, int id) {
  return s.progress[static_cast<std::size_t>(id) & (kProgressSlots - 1)];
}

// Main thread: notes what the plugin's await reported.
void noteProgress(BridgeState& s, const int* ids, int n) {
  for (int i = 0; i < n; ++i) {
    if (ids[i] == net::SocketPlugin::kWoken) {
#if defined(__linux__)
      std::uint64_t drained;
      (void)!::read(s.wakeFd, &drained, sizeof drained);
#endif
    } else if (ids[i] >= 0) {
      ++progressOf(s, ids[i]);
    }
  }
}

// Main thread: asks the plugin, without waiting, which sockets may have
// made progress; false when it cannot tell.
bool gatherProgress(BridgeState& s, net::SocketPlugin& p) {
  int ids[64];
  for (int round = 0; round < 16; ++round) {
    const int n = p.await(std::chrono::steady_clock::time_point::min(), s.wakeFd, ids, 64);
    if (n < 0) return false;
    noteProgress(s, ids, n);
    if (n < 64) break;
  }
  return true;
}

// Any thread: there is work for the pump.
void wakePumpOf(BridgeState& s) {
  s.work.fetch_add(1);
  const int how = s.sleeping.load();
  if (how == 2) {
#if defined(__linux__)
    const std::uint64_t one = 1;
    (void)!::write(s.wakeFd, &one, sizeof one);
#endif
  } else if (how == 1) {
    std::lock_guard lock(s.sleepLock);
    s.wake.notify_one();
  }
}

// Main thread: stores the socket in the lowest free slot; false when all 80
// are taken. A slot whose socket has been dropped counts as free.
bool registerSocket(BridgeState& st, const Bridge::SocketRef& s) {
  auto& slots = st.sockets;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].expired()) {
      slots[i] = s;
      s->idprime = static_cast<std::int32_t>(i);
      return true;
    }
  }
  return false;
}

// Sleeps on w until its call is finished; answers how.
std::uint32_t awaitCall(BridgeState& s, Waiter* w) {
  s.waiters.waiting.fetch_add(1, std::memory_order_relaxed);
  const std::uint32_t how = w->await();
  s.waiters.waiting.fetch_sub(1, std::memory_order_relaxed);
  s.waiters.give(w);
  return how;
}

// Appends under the queue's lock and sleeps until the call is finished.
// Caller: not the main thread.
bool appendAndWait(BridgeState& s, detail::Queue& q, std::function<bool()> step, int watch) {
  Waiter* w = s.waiters.take();
  {
    net::BlockingLock lock(q.loc);
    Call c{std::move(step), w};
    c.watch = watch;
    q.frameact.push_back(std::move(c));
  }
  wakePumpOf(s);
  return awaitCall(s, w) == Waiter::kDone;
}

}  // namespace

namespace detail {

void Queue::run(BridgeState& bridge) {
  // The lock is held only while the run's calls are taken and while the
  // polls that go on are put back in front of what arrived meanwhile (calls
  // appended during the run belong to the next run, as when they waited for
  // the lock): threads that queue a call never wait for the plugin calls of
  // a run.
  {
    net::BlockingLock lock(loc);
    running.swap(frameact);
  }
  std::size_t i = 0;
  const bool skips = bridge.awaitable;
  const std::uint32_t everyone = bridge.everyone.load(std::memory_order_relaxed);
  try {
    for (; i < running.size(); ++i) {
      Call& c = running[i];
      // A poll whose socket has made no progress since it last asked would
      // get the same answer: it keeps its place without asking the plugin.
      if (skips && c.parked && c.watch >= 0 && c.gen == everyone && progressOf(bridge, c.watch) == c.seen) {
        again.push_back(std::move(c));
        continue;
      }
      const std::uint32_t seen = c.watch >= 0 ? progressOf(bridge, c.watch) : 0;
      if (c.step()) {
        if (c.watch >= 0) ++progressOf(bridge, c.watch);  // what else waits on this socket may go on now
        if (c.waiter) c.waiter->finish(Waiter::kDone);
      } else {
        c.parked = true;
        c.seen = seen;
        c.gen = everyone;
        again.push_back(std::move(c));
      }
    }
  } catch (...) {
    // A failing call ends this run (the plugin may fail in any way it likes);
    // its caller and those behind it wake with their starting values.
    for (; i < running.size(); ++i) {
      if (running[i].waiter) running[i].waiter->finish(Waiter::kDropped);
    }
  }
  running.clear();
  net::BlockingLock lock(loc);
  if (!again.empty()) {
    frameact.insert(frameact.begin(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
    again.clear();
  }
  iprosses.store(iprosses.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool Queue::callAndWait(BridgeState& bridge, std::function<bool()> step, int watch) {
  return appendAndWait(bridge, *this, std::move(step), watch);
}

void Queue::post(BridgeState& bridge, std::function<void()> action) {
  {
    net::BlockingLock lock(loc);
    frameact.push_back(Call{[a = std::move(action)] {
                              a();
                              return true;
                            },
                            nullptr});
  }
  wakePumpOf(bridge);
}

}  // namespace detail

// ---- Bridge ----------------------------------------------------------------

Bridge::Bridge() : s_(std::make_unique<detail::BridgeState>()) {}

Bridge::~Bridge() {
  // Nothing waits on this bridge any more (waiting callers hold a share); a
  // plugin still installed stops reporting to it before its state goes.
  if (auto* p = s_->classes.load()) p->setActivity(nullptr);
}

std::shared_ptr<Bridge> bridgeOf(engine::Engine& engine) {
  auto& services = engine.services();
  (void)services.ensure<Bridge>();
  return services.shared<Bridge>();
}

void Bridge::usePlugin(net::SocketPlugin* plugin) {
  auto* before = s_->classes.load();
  if (before && before != plugin) before->setActivity(nullptr);
  if (plugin) {
    // The plugin reports a settled connect or accept: every poll is asked again.
    plugin->setActivity([s = s_.get()] {
      s->everyone.fetch_add(1, std::memory_order_relaxed);
      wakePumpOf(*s);
    });
  }
  s_->classes.store(plugin);
  s_->awaitable = false;
  s_->everyone.fetch_add(1, std::memory_order_relaxed);
}

void Bridge::wakePump() { wakePumpOf(*s_); }

void Bridge::waitForWork(std::chrono::steady_clock::time_point until) {
  auto& s = *s_;
  if (auto* p = s.classes.load(); p && s.wakeFd >= 0) {
    // Asleep on the plugin's sockets and the wake descriptor at once.
    s.sleeping.store(2);
    if (s.work.load() != s.workSeen) {
      s.sleeping.store(0);
      return;
    }
    int ids[64];
    const int n = p->await(until, s.wakeFd, ids, 64);
    s.sleeping.store(0);
    if (n >= 0) {
      s.awaitable = true;
      noteProgress(s, ids, n);
      s.gathered = n < 64;
      return;
    }
  }
  std::unique_lock lock(s.sleepLock);
  s.sleeping.store(1);
  while (s.work.load() == s.workSeen && std::chrono::steady_clock::now() < until) {
    if (s.wake.wait_until(lock, until) == std::cv_status::timeout) break;
  }
  s.sleeping.store(0);
}

void Bridge::waitForWorkFor(double seconds) {
  const auto now = std::chrono::steady_clock::now();
  if (!(seconds > 0)) return;
  waitForWork(now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(std::min(seconds, 3600.0))));
}

std::uint64_t Bridge::pumps() const { return s_->pumps; }

net::SocketPlugin& Bridge::js() const {
  auto* p = s_->classes.load();
  if (!p) throw std::logic_error("no socket plugin installed");
  return *p;
}

void Bridge::ins() { s_->thread.store(std::this_thread::get_id()); }

bool Bridge::addThreadMerge() const { return !onMainThread(*s_); }

bool Bridge::xloc() const { return s_->global.loc.heldByCurrentThread(); }
void Bridge::xloc(bool acquire) { s_->global.loc.set(acquire); }

void Bridge::runQueue() { s_->global.run(*s_); }

std::int32_t Bridge::iprosses() const { return s_->global.iprosses.load(std::memory_order_acquire); }

int Bridge::waitingCallers() const { return s_->waiters.waiting.load(std::memory_order_relaxed); }

void Bridge::onMain(const std::function<void()>& action) {
  if (onMainThread(*s_)) {
    action();
    return;
  }
  s_->global.callAndWait(*s_, [&action] {
    action();
    return true;
  });
}

int Bridge::registeredCount() const {
  const auto& slots = s_->sockets;
  return static_cast<int>(std::count_if(slots.begin(), slots.end(), [](const auto& w) { return !w.expired(); }));
}

bool Bridge::create(const std::string& host, int port) {
  bool result = false;
  onMain([&] { result = js().Initf(host, port); });
  return result;
}

void Bridge::destroy(const std::string& host, int port) {
  onMain([&] {
    auto& p = js();
    p.host = host;
    p.port = port;
    p.Disposef();
  });
}

// connect and accept share their shape: make the socket, then store the
// plugin's id, in the same run of the global queue as the registration; then
// ask getcc until the connect or accept is no longer pending.
Bridge::SocketRef Bridge::openSocket(bool accepted, const std::function<int()>& open) {
  // The plugin call is skipped when no slot was free: the socket then stays
  // at id -1 and reads as not connected, and nothing is left open.
  auto act = [open](const SocketRef& s) {
    if (s->idprime < 0) return;
    s->id.store(open());
  };
  SocketRef s;
  if (onMainThread(*s_)) {
    s = makeSocket(accepted, false);
    act(s);
  } else {
    auto& q = s_->global;
    Waiter* w = s_->waiters.take();
    {
      net::BlockingLock lock(q.loc);
      s = makeSocket(accepted, true);
      q.frameact.push_back(Call{[s, act] {
                                  act(s);
                                  return true;
                                },
                                w});
    }
    wakePumpOf(*s_);
    (void)awaitCall(*s_, w);
  }
  s->waitNotPending();
  return s;
}

Bridge::SocketRef Bridge::connect(const std::string& host, int port) {
  return openSocket(false, [this, host, port] { return js().connect(host, port); });
}

Bridge::SocketRef Bridge::accept() {
  return openSocket(true, [this] { return js().accept(); });
}

void Bridge::pump() {
  auto& s0 = *s_;
  s0.workSeen = s0.work.load();
  ++s0.pumps;
  // Which sockets may have made progress: known already when this thread
  // slept on them, else asked now without waiting.
  if (!s0.gathered) {
    auto* p = s0.classes.load();
    s0.awaitable = p && s0.wakeFd >= 0 && gatherProgress(s0, *p);
  }
  s0.gathered = false;
  if (const auto now = std::chrono::steady_clock::now(); now - s0.lastEveryone >= kAskEveryone) {
    s0.lastEveryone = now;
    s0.everyone.fetch_add(1, std::memory_order_relaxed);
  }
  auto runGlobal = [&s0] { s0.global.run(s0); };  // takes the global lock as it needs it
  // 1
  runGlobal();
  // 2: the sockets registered now, each own lock taken in slot order
  std::array<SocketRef, kSlots> set;
  std::size_t n = 0;
  for (auto& w : s0.sockets) {
    if (auto s = w.lock()) set[n++] = std::move(s);
  }
  for (std::size_t i = 0; i < n; ++i) set[i]->own_.loc.enter();
  // 3
  runGlobal();
  // 4
  for (std::size_t i = 0; i < n; ++i) set[i]->runOwn();
  // 5
  runGlobal();
  // 6: release exactly the locks taken in step 2
  for (std::size_t i = 0; i < n; ++i) set[i]->own_.loc.exit();
  // 7
  runGlobal();
}

Bridge::SocketRef Bridge::makeSocket(bool viaGlobalQueue, bool holdsGlobalLock) {
  auto s = std::make_shared<Socket>(Socket::Token{}, shared_from_this(), viaGlobalQueue);
  // The queued registration holds the socket weakly: a socket dropped before
  // it ran has nothing to register, and the bridge's queue never keeps its
  // own owner alive through it.
  auto reg = [st = s_.get(), weak = std::weak_ptr<Socket>(s)] {
    auto made = weak.lock();
    if (!made) return;
    if (registerSocket(*st, made)) {
      made->registered_.store(true);
    } else {
      made->registrationFailed_.store(true);
    }
  };
  if (onMainThread(*s_)) {
    reg();
    return s;
  }
  auto& q = s_->global;
  if (holdsGlobalLock) {
    q.frameact.push_back(Call{[reg] {
                                reg();
                                return true;
                              },
                              nullptr});
  } else {
    q.post(*s_, std::move(reg));
  }
  return s;
}

// ---- SocketBridge --------------------------------------------------------------

void SocketBridge::awake() {
  auto bridge = bridgeOf(engine());
  bridge->ins();
  sceneObject().keepAlive();
  if (engine().clock().isVirtual()) {
    invokeRepeating([bridge] { bridge->pump(); }, 0.001, 0.001);
    return;
  }
  // On a real clock the pump runs on demand: the engine's pacing between
  // frames sleeps here and wakes as soon as a call is queued or a socket
  // makes progress, and the pump then runs (and at least once a frame).
  engine().setPacingWait(
      sceneObject(), [bridge](double seconds) { bridge->waitForWorkFor(seconds); }, [bridge] { bridge->pump(); });
}

// ---- Socket ----------------------------------------------------------------

Bridge::Socket::~Socket() {
  const int open = id.exchange(-1);
  if (open == -1) return;
  auto& st = *bridge_->s_;
  if (onMainThread(st)) {
    try {
      if (auto* p = st.classes.load()) p->Close(open);
    } catch (const std::exception&) {
      // a socket that cannot be closed is dropped all the same
    }
    return;
  }
  // Off the main thread: leave the close to the next pump, without waiting.
  st.global.post(st, [b = bridge_.get(), open] { b->js().Close(open); });
}

bool Bridge::Socket::call(std::function<bool()> step) {
  auto& st = *bridge_->s_;
  if (onMainThread(st)) {
    while (!step()) {
    }
    return true;
  }
  const int watch = id.load();
  if (!addThreadMerge2) {
    // The own queue is run only while the socket is registered; what is left
    // in it once the socket is removed moves on to the global queue (runOwn).
    Waiter* w = nullptr;
    {
      net::BlockingLock lock(own_.loc);
      if (registered_.load()) {
        w = st.waiters.take();
        Call c{std::move(step), w};
        c.watch = watch;
        own_.frameact.push_back(std::move(c));
      }
    }
    if (w) {
      wakePumpOf(st);
      return awaitCall(st, w) == Waiter::kDone;
    }
  }
  // `step` was moved only when it was queued above, and that path has returned.
  return st.global.callAndWait(st, std::move(step), watch);  // NOLINT(bugprone-use-after-move)
}

bool Bridge::Socket::callOnce(const std::function<void()>& action) {
  return call([&action] {
    action();
    return true;
  });
}

void Bridge::Socket::runOwn() {
  auto& st = *bridge_->s_;
  own_.run(st);
  if (registered_.load() || own_.frameact.empty()) return;
  auto& g = st.global;
  net::BlockingLock lock(g.loc);
  for (auto& c : own_.frameact) g.frameact.push_back(std::move(c));
  own_.frameact.clear();
}

bool Bridge::Socket::getc() {
  const int i = id.load();
  if (i == -1) return false;
  bool r = false;
  callOnce([&r, i, this] { r = bridge_->js().getc(i); });
  return r;
}

bool Bridge::Socket::getcc() {
  const int i = id.load();
  if (i == -1) return false;
  bool r = false;
  callOnce([&r, i, this] { r = bridge_->js().getcc(i); });
  return r;
}

void Bridge::Socket::waitNotPending() {
  const int i = id.load();
  if (i == -1) return;
  // Asks getcc until it answers false. Off the main thread that polling runs
  // on the main thread, one poll per run of the queue, and the caller is
  // woken once the connect or accept is no longer pending (or a poll failed:
  // the starting value false).
  call([i, this] { return !bridge_->js().getcc(i); });
}

bool Bridge::Socket::Connected() { return getc(); }

bool Bridge::Socket::waits() {
  bool r = false;
  callOnce([&r, this] { r = bridge_->js().waits(id.load()); });
  return r;
}

std::optional<net::SignedBytes> Bridge::Socket::waitr() {
  std::optional<net::SignedBytes> r;
  callOnce([&r, this] { r = bridge_->js().waitr(id.load()); });
  return r;
}

void Bridge::Socket::Receivee(int count) {
  callOnce([count, this] { bridge_->js().Resive(id.load(), count); });
}

void Bridge::Socket::sett(int t) {
  timeoutMs_.store(t, std::memory_order_relaxed);
  callOnce([t, this] { bridge_->js().sett(id.load(), t); });
}

void Bridge::Socket::setbuf(int t) {
  callOnce([t, this] { bridge_->js().setbuf(id.load(), t); });
}

void Bridge::Socket::Send(const std::vector<std::uint8_t>& bs) { Send(bs.data(), bs.size()); }

void Bridge::Socket::Send(const std::uint8_t* bytes, std::size_t size) {
  // One call: "Send", then "waits" until the write is done, each poll also
  // asking whether the connection is still there, so that a write on a lost
  // connection fails instead of looking written. A call that failed or was
  // dropped fails the write as well: whether its bytes went out is not
  // known, and a stream that lost them cannot be read on. The bytes go to the
  // plugin as they are (sendBytes: the plugin makes the signed values only
  // if it needs them).
  bool started = false;
  bool lost = false;
  const bool ran = call([&started, &lost, bytes, size, this] {
    const int i = id.load();
    if (!started) {
      bridge_->js().sendBytes(i, bytes, size);
      started = true;
    }
    if (bridge_->js().waits(i)) return false;
    lost = !bridge_->js().getc(i);
    return true;
  });
  if (!ran) throw PluginCallFailed("socket plugin write failed");
  if (lost) throw ConnectionLost();
}

std::vector<std::uint8_t>& Bridge::Socket::Receive(std::vector<std::uint8_t>& bs) {
  Receive(bs.data(), bs.size());
  return bs;
}

void Bridge::Socket::Receive(std::uint8_t* bytes, std::size_t size) {
  // One call: "Resive", then "waitr" until the bytes are there (bytes already
  // there are read at once); a poll that finds no data and no connection
  // ends the read with a failure, so a lost connection never leaves a reader
  // waiting. A call that failed or was dropped fails the read too, instead of
  // asking again for ever. The values go straight into the caller's buffer.
  const int count = static_cast<int>(size);
  bool started = false;
  bool got = false;
  const bool ran = call([&started, &got, bytes, size, count, this] {
    const int i = id.load();
    if (!started) {
      bridge_->js().Resive(i, count);
      started = true;
    }
    if (bridge_->js().waitrBytes(i, bytes, size)) {
      got = true;
      return true;
    }
    return !bridge_->js().getc(i);  // lost: finished without the bytes
  });
  if (!ran) throw PluginCallFailed("socket plugin read failed");
  if (!got) throw ConnectionLost();
}

Bridge::Socket::FrameRead Bridge::Socket::Frames(const FrameIo& io) {
  using Clock = std::chrono::steady_clock;
  const bool timed = io.deadline != Clock::time_point::max();
  std::unique_lock<std::mutex> sending;
  int parts = 0;
  if (io.sends) {
    sending = std::unique_lock(sendLock_);
    const auto n = static_cast<std::uint32_t>(io.sendSize);
    for (int b = 0; b < 4; ++b) sendHead_[b] = static_cast<std::uint8_t>(n >> (8 * b));
    parts = io.sendSize == 0 ? 1 : 2;
  }
  enum Phase { kCheck, kWrite, kReadStart, kHead, kBody } phase = kCheck;
  int part = 0;
  bool writing = false;
  FrameRead result = FrameRead::kDone;
  std::vector<std::uint8_t>* payload = io.receive;
  std::uint8_t head[4] = {0, 0, 0, 0};
  // Starts a read of count bytes, with the time left as its timeout (the
  // socket's own timeout is put back for what follows). False: no time left.
  auto startRead = [&](int i, int count) {
    if (!timed) {
      bridge_->js().Resive(i, count);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(io.deadline - Clock::now()).count();
    if (left <= 0) return false;
    bridge_->js().sett(i, static_cast<int>(left));
    bridge_->js().Resive(i, count);
    bridge_->js().sett(i, timeoutMs_.load(std::memory_order_relaxed));
    return true;
  };
  // A read not done yet: asked again at the next run while connected.
  auto notThere = [&](int i) {
    if (bridge_->js().getc(i)) return false;
    result = FrameRead::kLost;
    return true;
  };
  // The steps, in order; each returns false to be asked again at the next
  // run of the queue, true when the call is finished (result says how).
  const bool ran = call([&]() -> bool {
    const int i = id.load();
    if (phase == kCheck) {
      if (io.checkConnected && !bridge_->js().getc(i)) {
        result = FrameRead::kNotConnected;
        return true;
      }
      phase = io.sends ? kWrite : kReadStart;
    }
    while (phase == kWrite) {
      if (!writing) {
        if (part == 0) {
          bridge_->js().sendBytes(i, sendHead_, 4);
        } else {
          bridge_->js().sendBytes(i, io.send, io.sendSize);
        }
        writing = true;
      }
      if (bridge_->js().waits(i)) return false;
      if (!bridge_->js().getc(i)) {
        result = FrameRead::kLost;
        return true;
      }
      writing = false;
      if (++part == parts) {
        if (!payload) return true;
        phase = kReadStart;
      }
    }
    if (phase == kReadStart) {
      if (!startRead(i, 4)) {
        result = FrameRead::kTimedOut;
        return true;
      }
      phase = kHead;
    }
    if (phase == kHead) {
      if (!bridge_->js().waitrBytes(i, head, 4)) return notThere(i);
      std::uint32_t u = 0;
      for (int b = 0; b < 4; ++b) u |= static_cast<std::uint32_t>(head[b]) << (8 * b);
      const auto n = static_cast<std::int32_t>(u);
      if (n < 0 || n > io.maxLength) {
        result = n < 0 ? FrameRead::kNegative : FrameRead::kTooLong;
        return true;
      }
      payload->resize(static_cast<std::size_t>(n));
      if (n == 0) return true;
      if (!startRead(i, n)) {
        result = FrameRead::kTimedOut;
        return true;
      }
      phase = kBody;  // bytes already there are read at once, below
    }
    if (!bridge_->js().waitrBytes(i, payload->data(), payload->size())) return notThere(i);
    return true;
  });
  if (!ran) return FrameRead::kFailed;
  return result;
}

Bridge::Socket::FrameRead Bridge::Socket::ReceiveFrame(std::vector<std::uint8_t>& payload, std::int32_t maxLength,
                                                       std::chrono::steady_clock::time_point deadline) {
  FrameIo io;
  io.receive = &payload;
  io.maxLength = maxLength;
  io.deadline = deadline;
  return Frames(io);
}

void Bridge::Socket::SendFrame(const std::uint8_t* payload, std::size_t size) {
  FrameIo io;
  io.sends = true;
  io.send = payload;
  io.sendSize = size;
  switch (Frames(io)) {
    case FrameRead::kFailed:
      throw PluginCallFailed("socket plugin write failed");
    case FrameRead::kLost:
      throw ConnectionLost();
    default:
      return;
  }
}

void Bridge::Socket::Close() {
  const int i = id.load();
  callOnce([i, this] { bridge_->js().Close(i); });
  id.store(-1);
  queueRemoval();
}

void Bridge::Socket::runQueue() { own_.run(*bridge_->s_); }

void Bridge::Socket::queueRemoval() {
  std::weak_ptr<Socket> self = weak_from_this();
  auto removal = [self] {
    auto s = self.lock();
    if (!s) return;  // gone: its slot already reads as free
    auto& slots = s->bridge_->s_->sockets;
    if (s->idprime >= 0 && s->idprime < kSlots) {
      auto& slot = slots[static_cast<std::size_t>(s->idprime)];
      if (slot.lock() == s) slot.reset();
    }
    s->registered_.store(false);
  };
  if (addThreadMerge2) {
    bridge_->s_->global.post(*bridge_->s_, std::move(removal));
  } else {
    own_.post(*bridge_->s_, std::move(removal));
  }
}

bool Bridge::Socket::xloc() const { return own_.loc.heldByCurrentThread(); }
void Bridge::Socket::xloc(bool acquire) { own_.loc.set(acquire); }

}  // namespace net
