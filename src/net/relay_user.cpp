#include "net/relay_user.h"

#include "net/relay_protocol.h"

#include <chrono>
#include <iostream>
#include <limits>
#include <random>
#include <thread>

namespace net {
namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

const net::Bytes kEmpty;

}  // namespace

// ---- SlotTable ---------------------------------------------------------------

namespace detail {

template <class T>
int SlotTable<T>::add(std::shared_ptr<T> entry) {
  engine::MonitorLock lock(locer);
  for (std::size_t i = 0; i < startups.size(); ++i) {
    if (!startups[i]) {
      startups[i] = std::move(entry);
      return static_cast<int>(i);
    }
  }
  const std::size_t slot = startups.size();
  startups.resize(startups.size() + kGrowth);
  startups[slot] = std::move(entry);
  return static_cast<int>(slot);
}

template <class T>
void SlotTable<T>::remove(int id, const T* only) {
  engine::MonitorLock lock(locer);
  if (id >= 0 && static_cast<std::size_t>(id) < startups.size() && (!only || startups[id].get() == only)) {
    startups[static_cast<std::size_t>(id)].reset();
  }
}

template <class T>
std::shared_ptr<T> SlotTable<T>::get(int id) {
  engine::MonitorLock lock(locer);
  if (id < 0 || static_cast<std::size_t>(id) >= startups.size()) throw std::out_of_range("no such table slot");
  return startups[static_cast<std::size_t>(id)];
}

template <class T>
int SlotTable<T>::size() {
  engine::MonitorLock lock(locer);
  return static_cast<int>(startups.size());
}

template struct SlotTable<RelayUser>;
template struct SlotTable<RelayUser::Game>;

}  // namespace detail

// ---- RelayState --------------------------------------------------------------

void RelayState::closeAll() {
  std::vector<std::shared_ptr<RelayUser>> all;
  {
    engine::MonitorLock lock(users.locer);
    for (auto& u : users.startups)
      if (u) all.push_back(u);
  }
  for (auto& u : all) u->closeConnection();
}

int RelayState::userCount() {
  engine::MonitorLock lock(users.locer);
  int n = 0;
  for (auto& u : users.startups) n += u ? 1 : 0;
  return n;
}

std::shared_ptr<RelayUser::Game> RelayState::room(int id) { return rooms.get(id); }

int RelayState::roomTableSize() { return rooms.size(); }

void RelayState::reportTo(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(sinkLock_);
  sink_ = std::move(sink);
}

void RelayState::report(const std::string& line) {
  std::lock_guard lock(sinkLock_);
  if (sink_) {
    sink_(line);
  } else {
    std::cerr << line << std::endl;
  }
}

std::int32_t RelayState::drawPassword() {
  std::lock_guard lock(passLock_);
  std::uniform_int_distribution<std::int32_t> dist(0, std::numeric_limits<std::int32_t>::max());
  return dist(passSource_);
}

// ---- RelayUser -----------------------------------------------------------------

std::shared_ptr<detail::Task<>> RelayUser::run(SocketRef socket) {
  {
    std::lock_guard lock(wsLock_);
    WS = std::move(socket);
  }
  auto self = shared_from_this();
  id = addstartup(self);
  task = std::make_shared<detail::Task<>>([self] { self->websocket(); });
  task->Start();
  return task;
}

RelayUser::SocketRef RelayUser::ws() const {
  std::lock_guard lock(wsLock_);
  return WS;
}

void RelayUser::closeConnection() {
  closing_.store(true);
  if (auto s = ws()) {
    try {
      s->Close();
    } catch (const std::exception&) {
      // a close that fails leaves nothing more to do
    }
  }
}

void RelayUser::dispose() {
  SocketRef s;
  {
    std::lock_guard lock(wsLock_);
    s = std::move(WS);
    WS.reset();
  }
  if (s) {
    try {
      s->Dispose();
    } catch (const std::exception&) {
      // a close that fails leaves nothing more to do
    }
  }
}

void RelayUser::send(const std::optional<Bytes>& bs) { send(bs ? *bs : kEmpty); }

void RelayUser::send(const Bytes& bs) {
  auto s = ws();
  if (!s) throw net::ConnectionLost();
  net::writeFrame(*s, bs);
}

const RelayUser::Bytes& RelayUser::read(std::chrono::steady_clock::time_point deadline) {
  auto s = ws();
  if (!s) throw net::ConnectionLost();
  net::readFrame(*s, limits.maxFrame, in_, deadline);
  return in_;
}

RelayUser::Bytes RelayUser::res() { return read(); }

bool RelayUser::exchange(const Bytes* out) {
  auto s = ws();
  if (!s) return false;
  return net::exchangeFrames(*s, out, in_, limits.maxFrame);
}

RelayUser::Bytes RelayUser::reswait() {
  // Each frame, a keep-alive (empty) one included, must come within the
  // connection's timeout: a client idling between rooms keeps its connection
  // with keep-alives, one that sends nothing at all is closed by the read.
  // Meanwhile the connection counts as waiting for a request: when too many
  // wait at once, the relay closes the one that has waited longest.
  waitingSince_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  waiting_.store(true);
  struct Done {
    std::atomic<bool>& w;
    ~Done() { w.store(false); }
  } done{waiting_};
  for (;;) {
    read();
    sleepMs(RelayPacing::core1);
    send(kEmpty);
    if (!in_.empty()) return in_;
  }
}

void RelayUser::Send(const std::optional<Bytes>& bs) {
  engine::MonitorLock lock(blockedo);
  send(bs);
}

RelayUser::Bytes RelayUser::Resive() {
  engine::MonitorLock lock(blockedo);
  return res();
}

RelayUser::Bytes RelayUser::action(const std::optional<Bytes>& bs) {
  engine::MonitorLock lock(blockedo);
  send(bs);
  return res();
}

int RelayUser::addstartup(std::shared_ptr<RelayUser> user) { return relay_->users.add(std::move(user)); }
void RelayUser::deletestartup(int slot) { relay_->users.remove(slot, nullptr); }
std::shared_ptr<RelayUser> RelayUser::getstartup(int slot) { return relay_->users.get(slot); }
bool RelayUser::LOK() const { return relay_->LOKOB.heldByCurrentThread(); }
void RelayUser::LOK(bool acquire) { relay_->LOKOB.set(acquire); }
bool RelayUser::startuplock() const { return relay_->users.locer.heldByCurrentThread(); }
void RelayUser::startuplock(bool acquire) { relay_->users.locer.set(acquire); }
bool RelayUser::blocked() const { return blockedo.heldByCurrentThread(); }
void RelayUser::blocked(bool acquire) { blockedo.set(acquire); }

namespace {

// Runs at scope exit: the step that closes a host or guest out of its room
// runs however the flow ended, a fault in the game included.
template <class F>
struct AtExit {
  F f;
  ~AtExit() {
    try {
      f();
    } catch (const std::exception&) {
      // closing out of a room cannot fail in a way worth more than this
    }
  }
};
template <class F>
AtExit(F) -> AtExit<F>;

// A host or guest flow: a network failure inside it ends that flow only, and
// the connection goes on if it is still connected. Anything else is not a
// network failure and goes up to the loop, which reports it.
template <class Flow>
void runFlow(Flow flow) {
  try {
    flow();
  } catch (const net::NetworkFailure&) {
  }
}

}  // namespace

void RelayUser::websocket() {
  const auto self = shared_from_this();  // keeps this user alive for the whole loop
  try {
    for (;;) {
      auto s = ws();
      if (!s || !s->Connected()) break;
      const Bytes request = reswait();
      sleepMs(RelayPacing::core1);
      switch (request[0]) {
        case net::relay::kCreateRoom:
          createRoom();
          break;
        case net::relay::kEnterRoom:
          enterRoom(request);
          break;
        case net::relay::kQuickMatch:
          quick();
          break;
        default:
          s->Close();
          break;
      }
    }
  } catch (const net::NetworkFailure&) {
    // a failure outside a room's flow ends the connection
  } catch (const std::exception& e) {
    relay_->report("Relay: connection " + std::to_string(id) + " ended by a fault: " + e.what());
  }
  dispose();
  deletestartup(id);
}

void RelayUser::createRoom() {
  auto room = Game::make(shared_from_this());
  AtExit close{[&] { room->CloseHost(); }};
  runFlow([&] { room->RunHost(); });
}

void RelayUser::enterRoom(const Bytes& request) {
  if (request.size() < net::relay::kEnterRequestSize) throw net::BadRequest("enter request shorter than 9 bytes");
  const std::int32_t roomId = net::readInt32(request, 1);
  const std::int32_t password = net::readInt32(request, 5);
  std::shared_ptr<Game> room;
  try {
    room = relay_->rooms.get(roomId);
  } catch (const std::out_of_range&) {
    throw net::BadRequest("room id " + std::to_string(roomId) + " outside the room table");
  }
  if (room && room->pass == password) {
    AtExit close{[&] { room->CloseGuest(); }};
    runFlow([&] { room->RunGuest(shared_from_this()); });
  } else if (room) {
    room->passError(*this);
  } else {
    send(Bytes{net::relay::kRefused});
  }
}

void RelayUser::quick() {
  auto self = shared_from_this();
  std::shared_ptr<Game> room;
  std::int32_t remembered = 0;
  bool isHost = false;
  {
    auto& r = *relay_;
    engine::MonitorLock lock(r.LOKOB);
    if (r.CG != 0) {
      room = r.rooms.get(r.LG);
      remembered = r.PA;
      // The quick room's host has gone (its slot is empty, or another room's):
      // this request opens the next quick room instead of being sent there.
      if (!room || room->pass != remembered) r.CG = 0;
    }
    if (r.CG == 0) {
      room = Game::make(self);
      r.LG = room->id;
      r.PA = room->pass;
      isHost = true;
    }
    const std::int32_t before = r.CG;
    r.CG += 1;
    if (before >= 21) r.CG = 0;
  }
  if (isHost) {
    AtExit close{[&] { room->CloseHost(); }};
    runFlow([&] {
      send(Bytes{net::relay::kQuickHost});
      room->RunHost();
    });
    return;
  }
  send(Bytes{net::relay::kQuickGuest});
  if (room && room->pass == remembered) {
    AtExit close{[&] { room->CloseGuest(); }};
    runFlow([&] { room->RunGuest(self); });
  } else {
    send(Bytes{net::relay::kRefused});
  }
}

// ---- Game ------------------------------------------------------------------

std::shared_ptr<RelayUser::Game> RelayUser::Game::make(std::shared_ptr<RelayUser> host) {
  std::shared_ptr<Game> room(new Game);
  room->waitforuser(true);
  room->host = std::move(host);
  room->pass = room->host->relay_->drawPassword();
  room->id = room->addg(room);
  return room;
}

int RelayUser::Game::addg(std::shared_ptr<Game> room) { return host->relay_->rooms.add(std::move(room)); }
void RelayUser::Game::deleteg(int slot) { host->relay_->rooms.remove(slot, nullptr); }
std::shared_ptr<RelayUser::Game> RelayUser::Game::getg(int slot) { return host->relay_->rooms.get(slot); }
bool RelayUser::Game::startuplock() const { return host->relay_->rooms.locer.heldByCurrentThread(); }
void RelayUser::Game::startuplock(bool acquire) { host->relay_->rooms.locer.set(acquire); }

void RelayUser::Game::waitforuser(bool v) {
  engine::MonitorLock lock(Owaitforuser);
  Swaitforuser.store(v);
}

std::shared_ptr<RelayUser::Game::GuestTable> RelayUser::Game::guestTable() const {
  std::lock_guard lock(data_);
  return guest;
}

void RelayUser::Game::storeFrame(int slot, const Bytes& payload) {
  std::lock_guard lock(data_);
  auto& b = BINMAIN[static_cast<std::size_t>(slot)];
  b.assign(payload.begin(), payload.end());
  if (b.capacity() > (64u << 10) && b.size() < b.capacity() / 4) b.shrink_to_fit();
}

RelayUser::Bytes RelayUser::Game::getbs(int i) const {
  Bytes out;
  getbs(i, out);
  return out;
}

void RelayUser::Game::getbs(int i, Bytes& out) const {
  out.clear();
  std::lock_guard lock(data_);
  for (int j = 0; j < kSlots; ++j) {
    const auto& p = BINMAIN[static_cast<std::size_t>(j)];
    if (j != i && p.size() >= kSegment) {
      out.insert(out.end(), p.begin(), p.end());
    } else {
      out.insert(out.end(), kSegment, 0);
    }
  }
}

void RelayUser::Game::passError(RelayUser& user) { user.send(Bytes{net::relay::kRefused}); }

void RelayUser::Game::RunHost() {
  Bytes hello;
  net::appendInt32(hello, id);
  net::appendInt32(hello, pass);
  host->send(hello);
  // Wait for a first guest, answering each of the host's empty frames.
  while (waitforuser()) {
    sleepMs(RelayPacing::core1);
    if (!host->read().empty()) return;
    host->send(kEmpty);
  }
  if (!host->read().empty()) return;
  host->send(Bytes{net::relay::kStart});
  {
    auto table = std::make_shared<GuestTable>();
    std::lock_guard lock(data_);
    guest = std::move(table);
  }
  {
    // However the game ends, the room has no guest table afterwards: that is
    // what tells every guest flow that the game is over.
    AtExit dropTable{[this] {
      std::lock_guard lock(data_);
      guest.reset();
    }};
    sleepMs(RelayPacing::core1);
    try {
      for (;;) {
        // One hand-over to the bridge per cycle: is the host still
        // connected, then the merged frame out and the host's frame in.
        getbs(0, host->out_);
        if (!host->exchange(&host->out_)) break;
        storeFrame(0, host->in_);
        sleepMs(RelayPacing::core1);
      }
    } catch (const net::NetworkFailure&) {
      // a lost host or a bad frame ends the game
    }
  }
  auto s = host->ws();
  if (s && s->Connected()) {
    host->send(Bytes{net::relay::kRefused});
  } else if (s) {
    s->Close();
  }
}

void RelayUser::Game::RunGuest(const std::shared_ptr<RelayUser>& user) {
  waitforuser(false);
  user->send(Bytes{net::relay::kStart});
  const Bytes waitFrame(kSegment, 0);
  int counted = 0;
  while (!guestTable()) {
    (void)user->read();
    user->send(waitFrame);
    sleepMs(RelayPacing::core1 + 5);
    counted += RelayPacing::core1 + 5;
    if (counted >= user->limits.guestWaitMs) {
      if (!guestTable()) {
        user->send(Bytes{net::relay::kRefused});
        user->dispose();  // the connection ends here
        return;
      }
      break;
    }
  }
  auto table = guestTable();
  if (!table) {  // the game ended between the two looks
    user->dispose();
    return;
  }
  int k = -1;
  {
    std::lock_guard lock(table->m);
    for (int i = 0; i < kGuests; ++i) {
      if (!table->slots[static_cast<std::size_t>(i)]) {
        table->slots[static_cast<std::size_t>(i)] = user;
        k = i;
        break;
      }
    }
  }
  if (k < 0) {
    user->send(Bytes{net::relay::kRefused});
    return;
  }
  auto holds = [&] {
    std::lock_guard lock(table->m);
    return table->slots[static_cast<std::size_t>(k)] == user;
  };
  try {
    // One hand-over to the bridge per cycle: the last cycle's merged frame
    // out (none before the first), is the guest still connected, and its
    // next frame in.
    const Bytes* answer = nullptr;
    for (;;) {
      // The game is over once the room's guest table is gone (the host left):
      // this guest is then closed instead of being served the dead room.
      if (guestTable() != table || !holds()) {
        if (answer) user->send(*answer);
        break;
      }
      if (!user->exchange(answer)) break;
      storeFrame(k + 1, user->in_);
      getbs(k + 1, user->out_);
      answer = &user->out_;
    }
  } catch (const net::NetworkFailure&) {
    // a lost guest or a bad frame ends its cycles
  }
  if (guestTable() != table) {  // the room's game has ended
    user->dispose();
    return;
  }
  {
    std::lock_guard lock(table->m);
    if (table->slots[static_cast<std::size_t>(k)] == user) table->slots[static_cast<std::size_t>(k)].reset();
  }
  {
    std::lock_guard lock(data_);
    BINMAIN[static_cast<std::size_t>(k) + 1].clear();
  }
  auto s = user->ws();
  if (!s || !s->Connected()) {
    user->dispose();
    return;
  }
  sleepMs(RelayPacing::core1);
  user->send(Bytes{net::relay::kRefused});
}

void RelayUser::Game::CloseHost() {
  try {
    waitforuser(true);
  } catch (const std::exception&) {
    // ignored: the room leaves the table all the same
  }
  host->relay_->rooms.remove(id, this);
}

void RelayUser::Game::CloseGuest() {
  auto table = guestTable();
  bool anyFree = false;
  if (table) {
    std::lock_guard lock(table->m);
    for (auto& slot : table->slots) anyFree = anyFree || !slot;
  }
  waitforuser(!anyFree);
}

}  // namespace net
