// A test-only program for the two-process test:
//   net_relay_peer relay ARGS...            a dedicated relay (as `vantorel relay`)
//   net_relay_peer client PORT MINE THEIRS  a player: quick match, then frames
//     until a merged frame holds the other player's 30-byte table of THEIRS;
//     prints "peer ok" and exits 0, or exits 1 after 20 s.
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "net/relay_client.h"
#include "net/relay_command.h"
#include "net/socket_bridge.h"
#include "platform/socket_asio.h"

namespace {

std::atomic<bool> stopRequested{false};
void onSignal(int) { stopRequested.store(true); }

struct Seen : net::IInvoke<std::vector<std::uint8_t>> {
  explicit Seen(std::uint8_t t) : theirs(t) {}
  void Invoke(const std::vector<std::uint8_t>& inner) override {
    const std::vector<std::uint8_t> want(30, theirs);
    if (std::search(inner.begin(), inner.end(), want.begin(), want.end()) != inner.end()) found = true;
  }
  std::uint8_t theirs;
  bool found = false;
};

int client(int port, std::uint8_t mine, std::uint8_t theirs) {
  auto plugin = platform::makeAsioSocketPlugin();
  const auto bridge = std::make_shared<net::Bridge>();
  bridge->usePlugin(plugin.get());
  net::RelayClient gm([](const std::string& line) { std::cout << line << std::endl; });
  Seen seen(theirs);
  gm.resiver = &seen;
  gm.Start(bridge->connect("127.0.0.1", port));
  gm.Quick();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto nextFrame = std::chrono::steady_clock::now();
  while (!seen.found && std::chrono::steady_clock::now() < end) {
    bridge->pump();
    if (std::chrono::steady_clock::now() >= nextFrame) {
      nextFrame += std::chrono::milliseconds(16);
      gm.send2(std::vector<std::uint8_t>(30, mine));
      gm.Update();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Keep serving a little so that the other player sees our table too.
  const auto linger = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (seen.found && std::chrono::steady_clock::now() < linger) {
    bridge->pump();
    gm.send2(std::vector<std::uint8_t>(30, mine));
    gm.Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  gm.CloseConnection();
  // The workers end once their reads and writes fail on the closed socket.
  const auto stopBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (net::activeWorkers() > 0 && std::chrono::steady_clock::now() < stopBy) {
    bridge->pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bridge->usePlugin(nullptr);
  std::cout << (seen.found ? "peer ok" : "peer failed") << std::endl;
  return seen.found ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 1 && args[0] == "relay") {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    auto plugin = platform::makeAsioSocketPlugin();
    return net::relayMain({args.begin() + 1, args.end()}, *plugin, stopRequested, std::cout, std::cerr);
  }
  if (args.size() == 4 && args[0] == "client") {
    return client(std::stoi(args[1]), static_cast<std::uint8_t>(std::stoi(args[2])),
                  static_cast<std::uint8_t>(std::stoi(args[3])));
  }
  std::cerr << "usage: net_relay_peer relay ARGS... | client PORT MINE THEIRS\n";
  return 2;
}
