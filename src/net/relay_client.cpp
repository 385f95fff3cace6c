#include "net/relay_client.h"

namespace acloc {

std::atomic<std::int32_t> GameManager::maxFrame{64 << 20};

GameManager::GameManager(Console console) : url("ws://127.0.0.1:8080/ws"), console_(std::move(console)) {}

void GameManager::Start(ClassLibrary1::Class1::SocketRef socket) { WS = std::move(socket); }

void GameManager::CreateRoom() {
  bstos = Bytes{0};
  isfirst = 0;
}

void GameManager::EnterRoom() {
  Bytes b{1};
  net::appendInt32(b, id);
  net::appendInt32(b, pass);
  bstos = std::move(b);
  isfirst = 3;
}

void GameManager::Quick() {
  bstos = Bytes{2};
  isfirst = 0;
}

void GameManager::send2(Bytes data) { bsk = std::move(data); }

void GameManager::CloseConnection() {
  try {
    if (WS) WS->Close();
  } catch (...) {
  }
  isfailed = true;
}

bool GameManager::isConnect() const { return WS && WS->Connected(); }
bool GameManager::hasRoom() const { return isConnect() && hasroom; }

bool GameManager::check() const { return (!sendt || sendt->IsCompleted()) && (!rest || rest->IsCompleted()); }

std::shared_ptr<GameManager::Task<>> GameManager::send(const std::optional<Bytes>& bs) {
  auto socket = WS;
  auto payload = bs ? *bs : Bytes{};
  sendt = std::make_shared<Task<>>([socket, payload = std::move(payload)] {
    if (!socket) throw ClassLibrary1::ConnectionLost();
    net::writeFrame(*socket, payload);
  });
  sendt->Start();
  return sendt;
}

std::shared_ptr<GameManager::Task<GameManager::Bytes>> GameManager::res() {
  auto socket = WS;
  rest = std::make_shared<Task<Bytes>>([socket] {
    if (!socket) throw ClassLibrary1::ConnectionLost();
    return net::readFrame(*socket, maxFrame.load());
  });
  rest->Start();
  return rest;
}

GameManager::Bytes GameManager::received() const { return rest ? rest->Result() : Bytes{}; }

void GameManager::GameR() {
  if (rest && rest->IsCompleted()) {
    const Bytes payload = rest->Result();
    if (!payload.empty()) {
      if (resiver) resiver->Invoke(payload);
      delay.reset();
    }
  }
  res();
}

void GameManager::GameS() {
  if (!delay || delay->IsCompleted()) {
    send(bsk);
    bsk.reset();
  } else {
    send(Bytes{});
  }
}

void GameManager::print(const std::string& v) const {
  if (console_) console_(v);
}

void GameManager::Update() {
  if (!WS || !WS->Connected() || !check()) return;
  if (!hasroom) {
    send(bstos);
    res();
    hasroom = bstos.has_value();
    return;
  }
  if (!bstos || bstos->empty()) return;
  if ((*bstos)[0] == 0) hostRow();
  if ((*bstos)[0] == 1) guestRow();
  if ((*bstos)[0] == 2) quickRow();
}

void GameManager::hostRow() {
  switch (isfirst) {
    case 0:
      res();
      isfirst = 1;
      print("waitHosts");
      break;
    case 1: {
      const Bytes r = received();
      if (r.size() < 8) {  // not the relay's id and password: give up on this relay
        CloseConnection();
        break;
      }
      id = net::readInt32(r, 0);
      pass = net::readInt32(r, 4);
      isfirst = 2;
      print("id" + std::to_string(id));
      print("pass" + std::to_string(pass));
      print("WPlayer");
      break;
    }
    case 2:
      isfirst = 3;
      break;
    case 3:
      send(Bytes{});
      res();
      isfirst = 4;
      break;
    case 4: {
      const Bytes r = received();
      if (!r.empty() && r[0] == 1) {
        isfirst = 5;
        print("gs");
      } else {
        isfirst = 3;
      }
      break;
    }
    case 5:
      GameR();
      GameS();
      break;
    default:
      break;
  }
}

void GameManager::guestRow() {
  switch (isfirst) {
    case 0:
      isfirst = 3;
      print("wait");
      break;
    case 3:
      res();
      isfirst = 4;
      break;
    case 4: {
      const Bytes r = received();
      if (!r.empty() && r[0] == 1) {
        isfirst = 5;
        print("gs");
      } else {
        CloseConnection();
        print("dc");
      }
      break;
    }
    case 5:
      GameS();
      GameR();
      break;
    default:
      break;
  }
}

void GameManager::quickRow() {
  switch (isfirst) {
    case 0:
      res();
      isfirst = 1;
      break;
    case 1: {
      const Bytes r = received();
      // [3]: host, [4]: guest; anything else is not the relay speaking.
      if (r.empty() || (r[0] != 3 && r[0] != 4)) {
        CloseConnection();
        break;
      }
      (*bstos)[0] = static_cast<std::uint8_t>(r[0] - 3);
      isfirst = 0;
      break;
    }
    default:
      break;
  }
}

}  // namespace acloc
