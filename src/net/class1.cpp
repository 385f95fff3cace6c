#include "net/class1.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace ClassLibrary1 {
namespace {

// The bridge's static state. Made on first use and never destroyed, so that a
// background worker still waiting at process exit never touches freed state.
struct State {
  State() : thread(std::this_thread::get_id()) {}
  detail::Queue global;                                               // `loc`, `iprosses`, `frameact`
  std::array<std::weak_ptr<Class1::Socket>, Class1::kSlots> sockets;  // main thread
  std::atomic<net::SocketPlugin*> classes{nullptr};
  std::atomic<std::thread::id> thread;
};

State& st() {
  static State* s = new State;
  return *s;
}

bool onMainThread() { return st().thread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

// Main thread: stores the socket in the lowest free slot; false when all 80
// are taken. A slot whose socket has been dropped counts as free.
bool registerSocket(const Class1::SocketRef& s) {
  auto& slots = st().sockets;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].expired()) {
      slots[i] = s;
      s->idprime = static_cast<std::int32_t>(i);
      return true;
    }
  }
  return false;
}

std::vector<std::uint8_t> toBytes(const net::SignedBytes& v, std::size_t max) {
  std::vector<std::uint8_t> out(std::min(max, v.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(static_cast<int>(v[i]) + 128);
  return out;
}

}  // namespace

namespace detail {

void Queue::run() {
  auto actions = std::move(frameact);
  frameact.clear();
  try {
    for (auto& a : actions) a();
  } catch (...) {
    // A failing action ends this run; its caller and those behind it wake
    // with their starting values.
  }
  iprosses.store(iprosses.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void Queue::callAndWait(std::function<void()> action) {
  std::int32_t seen;
  {
    engine::MonitorLock lock(loc);
    frameact.push_back(std::move(action));
    seen = iprosses.load(std::memory_order_relaxed);
  }
  while (static_cast<std::int32_t>(static_cast<std::uint32_t>(iprosses.load(std::memory_order_acquire)) -
                                   static_cast<std::uint32_t>(seen)) <= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace detail

// ---- Class1 ----------------------------------------------------------------

void Class1::awake() {
  ins();
  sceneObject().keepAlive();
  invokeRepeating([] { Updat(); }, 0.001, 0.001);
}

void Class1::usePlugin(net::SocketPlugin* plugin) { st().classes.store(plugin); }

net::SocketPlugin& Class1::js() {
  auto* p = st().classes.load();
  if (!p) throw std::logic_error("no socket plugin installed");
  return *p;
}

void Class1::ins() { st().thread.store(std::this_thread::get_id()); }

bool Class1::addThreadMerge() { return !onMainThread(); }

bool Class1::xloc() { return st().global.loc.heldByCurrentThread(); }
void Class1::xloc(bool acquire) { st().global.loc.set(acquire); }

void Class1::PROCCESS() { st().global.run(); }

std::int32_t Class1::iprosses() { return st().global.iprosses.load(std::memory_order_acquire); }

void Class1::onMain(const std::function<void()>& action) {
  if (onMainThread()) {
    action();
    return;
  }
  st().global.callAndWait(action);
}

int Class1::registeredCount() {
  const auto& slots = st().sockets;
  return static_cast<int>(std::count_if(slots.begin(), slots.end(), [](const auto& w) { return !w.expired(); }));
}

bool Class1::create(const std::string& host, int port) {
  bool result = false;
  onMain([&] { result = js().Initf(host, port); });
  return result;
}

void Class1::destroy(const std::string& host, int port) {
  onMain([&] {
    auto& p = js();
    p.host = host;
    p.port = port;
    p.Disposef();
  });
}

namespace {
// connect and accept share their shape: make the socket, then store the
// plugin's id, in the same run of the global queue as the registration.
Class1::SocketRef openSocket(bool accepted, const std::function<int()>& open) {
  // The plugin call is skipped when no slot was free: the socket then stays
  // at id -1 and reads as not connected, and nothing is left open.
  auto act = [open](const Class1::SocketRef& s) {
    if (s->idprime < 0) return;
    s->id.store(open());
  };
  Class1::SocketRef s;
  if (onMainThread()) {
    s = Class1::Socket::make(accepted, false);
    act(s);
  } else {
    auto& q = st().global;
    std::int32_t seen;
    {
      engine::MonitorLock lock(q.loc);
      s = Class1::Socket::make(accepted, true);
      q.frameact.push_back([s, act] { act(s); });
      seen = q.iprosses.load(std::memory_order_relaxed);
    }
    while (static_cast<std::int32_t>(static_cast<std::uint32_t>(q.iprosses.load(std::memory_order_acquire)) -
                                     static_cast<std::uint32_t>(seen)) <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  while (s->getcc()) {
  }
  return s;
}
}  // namespace

Class1::SocketRef Class1::connect(const std::string& host, int port) {
  return openSocket(false, [host, port] { return js().connect(host, port); });
}

Class1::SocketRef Class1::accept() {
  return openSocket(true, [] { return js().accept(); });
}

void Class1::Updat() {
  auto& g = st().global;
  auto runGlobal = [&g] {
    engine::MonitorLock lock(g.loc);
    g.run();
  };
  // 1
  runGlobal();
  // 2: the sockets registered now, each own lock taken in slot order
  std::vector<SocketRef> set;
  set.reserve(kSlots);
  for (auto& w : st().sockets) {
    if (auto s = w.lock()) set.push_back(std::move(s));
  }
  for (auto& s : set) s->own_.loc.enter();
  // 3
  runGlobal();
  // 4
  for (auto& s : set) s->own_.run();
  // 5
  runGlobal();
  // 6: release exactly the locks taken in step 2
  for (auto& s : set) s->own_.loc.exit();
  // 7
  runGlobal();
}

// ---- Socket ----------------------------------------------------------------

Class1::SocketRef Class1::Socket::make(bool viaGlobalQueue, bool holdsGlobalLock) {
  auto s = std::make_shared<Socket>(Token{}, viaGlobalQueue);
  auto reg = [s] {
    if (registerSocket(s)) {
      s->registered_.store(true);
    } else {
      s->registrationFailed_.store(true);
    }
  };
  if (onMainThread()) {
    reg();
    return s;
  }
  auto& q = st().global;
  if (!holdsGlobalLock) q.loc.enter();
  q.frameact.push_back(std::move(reg));
  if (!holdsGlobalLock) q.loc.exit();
  return s;
}

Class1::Socket::~Socket() {
  const int open = id.exchange(-1);
  if (open == -1) return;
  if (onMainThread()) {
    try {
      if (auto* p = st().classes.load()) p->Close(open);
    } catch (...) {
    }
    return;
  }
  // Off the main thread: leave the close to the next pump, without waiting.
  auto& q = st().global;
  engine::MonitorLock lock(q.loc);
  q.frameact.push_back([open] { js().Close(open); });
}

void Class1::Socket::call(const std::function<void()>& action) {
  if (onMainThread()) {
    action();
    return;
  }
  if (!addThreadMerge2) {
    // The own queue is run only while the socket is registered; removal runs
    // on that same queue, so what is appended while registered is run.
    std::int32_t seen = 0;
    bool queued = false;
    {
      engine::MonitorLock lock(own_.loc);
      if (registered_.load()) {
        own_.frameact.push_back(action);
        seen = own_.iprosses.load(std::memory_order_relaxed);
        queued = true;
      }
    }
    if (queued) {
      while (static_cast<std::int32_t>(static_cast<std::uint32_t>(own_.iprosses.load(std::memory_order_acquire)) -
                                       static_cast<std::uint32_t>(seen)) <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return;
    }
  }
  st().global.callAndWait(action);
}

bool Class1::Socket::getc() {
  const int i = id.load();
  if (i == -1) return false;
  bool r = false;
  call([&r, i] { r = js().getc(i); });
  return r;
}

bool Class1::Socket::getcc() {
  const int i = id.load();
  if (i == -1) return false;
  bool r = false;
  call([&r, i] { r = js().getcc(i); });
  return r;
}

bool Class1::Socket::Connected() { return getc(); }

bool Class1::Socket::waits() {
  bool r = false;
  call([&r, this] { r = js().waits(id.load()); });
  return r;
}

std::optional<net::SignedBytes> Class1::Socket::waitr() {
  std::optional<net::SignedBytes> r;
  call([&r, this] { r = js().waitr(id.load()); });
  return r;
}

void Class1::Socket::Receivee(int count) {
  call([count, this] { js().Resive(id.load(), count); });
}

void Class1::Socket::sett(int t) {
  call([t, this] { js().sett(id.load(), t); });
}

void Class1::Socket::setbuf(int t) {
  call([t, this] { js().setbuf(id.load(), t); });
}

void Class1::Socket::Send(const std::vector<std::uint8_t>& bs) {
  net::SignedBytes data(bs.size());
  std::transform(bs.begin(), bs.end(), data.begin(),
                 [](std::uint8_t b) { return static_cast<std::int8_t>(static_cast<int>(b) - 128); });
  // "Send" and the first "waits" go in one action, and every poll also asks
  // whether the connection is still there, so that a write on a lost
  // connection fails instead of looking written. A queued action that failed
  // or was dropped fails the write as well: whether its bytes went out is
  // not known, and a stream that lost them cannot be read on.
  bool busy = false;
  bool lost = false;
  bool ran = false;
  call([&busy, &lost, &ran, &data, this] {
    const int i = id.load();
    js().Send(i, data);
    busy = js().waits(i);
    if (!busy) lost = !js().getc(i);
    ran = true;
  });
  while (ran && busy && !lost) {
    busy = false;
    ran = false;
    call([&busy, &lost, &ran, this] {
      const int i = id.load();
      busy = js().waits(i);
      if (!busy) lost = !js().getc(i);
      ran = true;
    });
  }
  if (!ran) throw PluginCallFailed("socket plugin write failed");
  if (lost) throw ConnectionLost();
}

std::vector<std::uint8_t>& Class1::Socket::Receive(std::vector<std::uint8_t>& bs) {
  // "Resive" and the first "waitr" go in one action (bytes already there are
  // read at once); as for Send, a poll that finds no data and no connection
  // ends the read with a failure, so a lost connection never leaves a reader
  // waiting.
  // A queued action that failed or was dropped fails the read too, instead of
  // asking again for ever.
  const int count = static_cast<int>(bs.size());
  std::optional<net::SignedBytes> got;
  bool lost = false;
  bool ran = false;
  auto poll = [&got, &lost, &ran, this] {
    const int i = id.load();
    got = js().waitr(i);
    if (!got) lost = !js().getc(i);
    ran = true;
  };
  call([&poll, count, this] {
    js().Resive(id.load(), count);
    poll();
  });
  while (ran && !got && !lost) {
    ran = false;
    call(poll);
  }
  if (!ran) throw PluginCallFailed("socket plugin read failed");
  if (!got) throw ConnectionLost();
  auto bytes = toBytes(*got, bs.size());
  std::copy(bytes.begin(), bytes.end(), bs.begin());
  return bs;
}

void Class1::Socket::Close() {
  const int i = id.load();
  call([i] { js().Close(i); });
  id.store(-1);
  PROCCESSDis();
}

void Class1::Socket::PROCCESS() { own_.run(); }

void Class1::Socket::PROCCESSDis() {
  std::weak_ptr<Socket> self = weak_from_this();
  auto removal = [self] {
    auto s = self.lock();
    if (!s) return;  // gone: its slot already reads as free
    auto& slots = st().sockets;
    if (s->idprime >= 0 && s->idprime < kSlots) {
      auto& slot = slots[static_cast<std::size_t>(s->idprime)];
      if (slot.lock() == s) slot.reset();
    }
    s->registered_.store(false);
  };
  if (addThreadMerge2) {
    engine::MonitorLock lock(st().global.loc);
    st().global.frameact.push_back(std::move(removal));
  } else {
    engine::MonitorLock lock(own_.loc);
    own_.frameact.push_back(std::move(removal));
  }
}

bool Class1::Socket::xloc() const { return own_.loc.heldByCurrentThread(); }
void Class1::Socket::xloc(bool acquire) { own_.loc.set(acquire); }

}  // namespace ClassLibrary1
