/*
 * Steps one player's relay session forward, at most one step per Update. A request method stores
 * `bstos`; Update sends it once the socket is connected, and from then on its first byte picks the
 * row function and `isfirst` the step within it. Steps start workers for the blocking frame
 * transfers, and the next step waits until check() finds both finished. A worker that fails
 * reports through the shared WorkerFailure, which the next Update turns into CloseConnection.
 */
#include "net/relay_client.h"

#include "net/relay_protocol.h"

namespace net {

RelayClient::RelayClient(Console console) : url("ws://127.0.0.1:8080/ws"), console_(std::move(console)) {}

void RelayClient::Start(net::SocketBridge::SocketRef socket) { WS = std::move(socket); }

void RelayClient::CreateRoom() {
  bstos = Bytes{relay::kCreateRoom};
  isfirst = kAsk;
}

// Copies `id` and `pass` now, so both must be set before the call. The request is 1 + 4 + 4 = 9
// bytes.
void RelayClient::EnterRoom() {
  Bytes b{relay::kEnterRoom};
  net::appendInt32(b, id);
  net::appendInt32(b, pass);
  bstos = std::move(b);
  isfirst = kAwaitStart;
}

void RelayClient::Quick() {
  bstos = Bytes{relay::kQuickMatch};
  isfirst = kAsk;
}

void RelayClient::send2(Bytes data) { bsk = std::move(data); }

void RelayClient::CloseConnection() {
  try {
    if (WS) WS->Close();
  } catch (const std::exception&) {
    // a failure while closing is ignored
  }
  // Set even without a socket or after a failed close, so Update handles a worker failure only
  // once.
  isfailed = true;
}

bool RelayClient::isConnect() const { return WS && WS->Connected(); }
bool RelayClient::hasRoom() const { return isConnect() && hasroom; }

// A worker not yet started counts as finished.
bool RelayClient::check() const { return (!sendt || sendt->IsCompleted()) && (!rest || rest->IsCompleted()); }

template <class T, class F>
std::function<T()> RelayClient::guarded(F work) {
  // The failure record and socket are captured by value: a running worker keeps both alive and
  // stays on its socket even if `WS` is replaced.
  return [failure = failure_, socket = WS, work = std::move(work)]() -> T {
    try {
      if (!socket) throw net::ConnectionLost();
      return work(*socket);
    } catch (const net::NetworkFailure&) {
      failure->failed.store(true);
      throw;
    } catch (const std::exception& e) {
      {
        std::lock_guard lock(failure->m);
        failure->fault = e.what();
      }
      // Set after the text is stored, so an Update that sees the flag also finds the fault.
      failure->failed.store(true);
      throw;
    }
  };
}

std::shared_ptr<RelayClient::Task<>> RelayClient::send(const std::optional<Bytes>& bs) {
  // The worker owns a copy of the payload, so GameS may clear `bsk` right after; no value sends an
  // empty frame.
  sendt = std::make_shared<Task<>>(
      guarded<void>([payload = bs ? *bs : Bytes{}](net::SocketBridge::Socket& s) { net::writeFrame(s, payload); }));
  sendt->Start();
  return sendt;
}

std::shared_ptr<RelayClient::Task<RelayClient::Bytes>> RelayClient::res() {
  rest = std::make_shared<Task<Bytes>>(
      guarded<Bytes>([limit = maxFrame](net::SocketBridge::Socket& s) { return net::readFrame(s, limit); }));
  rest->Start();
  return rest;
}

RelayClient::Bytes RelayClient::received() const { return rest ? rest->Result() : Bytes{}; }

void RelayClient::GameR() {
  if (rest && rest->IsCompleted()) {
    const Bytes payload = rest->Result();
    if (!payload.empty()) {
      if (resiver) resiver->Invoke(payload);
      // Only a payload with bytes ends the delay early; empty frames leave it running.
      delay.reset();
    }
  }
  res();
}

void RelayClient::GameS() {
  if (!delay || delay->IsCompleted()) {
    send(bsk);
    bsk.reset();
  } else {
    // `bsk` is kept for a later cycle, while the empty frame keeps the exchange going.
    send(Bytes{});
  }
}

void RelayClient::print(const std::string& v) const {
  if (console_) console_(v);
}

void RelayClient::Update() {
  if (failure_->failed.load() && !isfailed) {
    // A worker ended by a failure (a lost or silent relay, a malformed
    // frame): it never completes, so the client would wait for ever. It reads
    // as failed and not connected instead, and the owner can reconnect.
    std::string fault;
    {
      std::lock_guard lock(failure_->m);
      fault = failure_->fault;
    }
    if (!fault.empty()) print("Relay client: " + fault);
    CloseConnection();
  }
  if (!WS || !WS->Connected() || !check()) return;
  if (timed_ != WS.get()) {
    // The owner may set WS directly: the timeout goes on before the socket's
    // first exchange, on the main thread (a direct plugin call).
    timed_ = WS.get();
    WS->sett(timeoutMs);
  }
  // Until a request is stored, each pass sends an empty frame and receives one. These payloads are
  // not read, nor is the one received alongside the request: the row starts a new receive.
  if (!hasroom) {
    send(bstos);
    res();
    hasroom = bstos.has_value();
    return;
  }
  if (!bstos || bstos->empty()) return;
  if ((*bstos)[0] == kHostMode) hostRow();
  if ((*bstos)[0] == kGuestMode) guestRow();
  // Tested last because quickRow rewrites this byte; the new mode's row then starts with the next
  // Update.
  if ((*bstos)[0] == kQuickMode) quickRow();
}

void RelayClient::hostRow() {
  switch (isfirst) {
    case kAsk:
      res();
      isfirst = kReadAnswer;
      print("waitHosts");
      break;
    case kReadAnswer: {
      const Bytes r = received();
      if (r.size() < relay::kRoomHelloSize) {  // not the relay's id and password: give up on this relay
        CloseConnection();
        break;
      }
      id = net::readInt32(r, 0);
      pass = net::readInt32(r, 4);
      isfirst = kGotRoom;
      print("id" + std::to_string(id));  // the room's password is a secret: never printed
      print("WPlayer");
      break;
    }
    case kGotRoom:
      isfirst = kAwaitStart;
      break;
    case kAwaitStart:
      send(Bytes{});
      res();
      isfirst = kCheckStart;
      break;
    case kCheckStart: {
      const Bytes r = received();
      if (!r.empty() && r[0] == relay::kStart) {
        isfirst = kPlaying;
        print("gs");
      } else {
        // Any other answer, even an empty one, goes back for another exchange, so the host keeps
        // waiting for a guest.
        isfirst = kAwaitStart;
      }
      break;
    }
    case kPlaying:
      // Receiving first lets a table the receiver stores in `bsk` go out in this same cycle.
      GameR();
      GameS();
      break;
    default:
      break;
  }
}

void RelayClient::guestRow() {
  switch (isfirst) {
    case kAsk:
      isfirst = kAwaitStart;
      print("wait");
      break;
    case kAwaitStart:
      res();
      isfirst = kCheckStart;
      break;
    case kCheckStart: {
      const Bytes r = received();
      if (!r.empty() && r[0] == relay::kStart) {
        isfirst = kPlaying;
        print("gs");
      } else {
        // Unlike the host, the guest does not ask again: anything but the start byte ends the
        // connection.
        CloseConnection();
        print("dc");
      }
      break;
    }
    case kPlaying:
      // Sends before receiving, the reverse of the host, so what the receiver stores now goes out
      // next cycle at the earliest.
      GameS();
      GameR();
      break;
    default:
      break;
  }
}

void RelayClient::quickRow() {
  switch (isfirst) {
    case kAsk:
      res();
      isfirst = kReadAnswer;
      break;
    case kReadAnswer: {
      const Bytes r = received();
      // [3]: host, [4]: guest; anything else is not the relay speaking.
      if (r.empty() || (r[0] != relay::kQuickHost && r[0] != relay::kQuickGuest)) {
        CloseConnection();
        break;
      }
      (*bstos)[0] = static_cast<std::uint8_t>(r[0] - relay::kQuickModeOffset);
      // Restarts at the first step of the host or guest row; the changed request is not sent
      // again, as `hasroom` is already true.
      isfirst = kAsk;
      break;
    }
    default:
      break;
  }
}

}  // namespace net
