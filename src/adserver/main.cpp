// vantorel-ads: the advert server (see ad_server.h).
//   vantorel-ads --listen HOST:PORT --assets DIR --reward-key-file FILE [--app-key KEY]
//   vantorel-ads --new-reward-key FILE   (writes a fresh secret key, prints its public key)
// DIR holds ads/house.json (the advert list) and textures/ (its pictures).
// The secret reward key is read from a file (or VANTOREL_ADS_REWARD_KEY), never
// from the command line, where other users of the machine could read it. The
// game checks rewards with its public key (ads.reward_public_key), printed at
// start.
#include <httplib.h>

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "adserver/ad_server.h"
#include "base/parse.h"

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested.store(true); }

void send(httplib::Response& res, const adserver::Reply& r) {
  res.status = r.status;
  res.set_content(r.body, r.contentType);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"vantorel-ads: the advert server of the game", "vantorel-ads"};
  std::string listen = "127.0.0.1:8090", assets = "assets", keyFile, appKey = "vantorel-local";
  cli.add_option("--listen", listen, "HOST:PORT to listen on (port 0: any free port)")->capture_default_str();
  cli.add_option("--assets", assets, "Folder holding ads/house.json and textures/")->capture_default_str();
  cli.add_option("--reward-key-file", keyFile, "File holding the key reward tokens are signed with");
  cli.add_option("--app-key", appKey, "Application key the game starts with")->capture_default_str();
  std::string newKeyFile;
  cli.add_option("--new-reward-key", newKeyFile,
                 "Write a fresh secret reward key to FILE (readable by its owner only), print its public key, exit");
  CLI11_PARSE(cli, argc, argv);

  if (!newKeyFile.empty()) {
    const std::string secret = adserver::newRewardSecretKey();
    const int fd = ::open(newKeyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string line = secret + "\n";
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      std::cerr << "vantorel-ads: cannot write a new key to " << newKeyFile << " (it must not exist yet)\n";
      if (fd >= 0) ::close(fd);
      return 2;
    }
    ::close(fd);
    std::cout << "reward public key: " << adserver::rewardPublicKey(secret) << std::endl;
    return 0;
  }

  std::string rewardKey;
  if (!keyFile.empty()) {
    std::ifstream in(keyFile);
    if (!in || !std::getline(in, rewardKey)) {
      std::cerr << "vantorel-ads: cannot read the reward key from " << keyFile << "\n";
      return 2;
    }
  } else if (const char* env = std::getenv("VANTOREL_ADS_REWARD_KEY")) {
    rewardKey = env;
  }
  if (rewardKey.empty()) {
    std::cerr << "vantorel-ads: no reward key (--reward-key-file FILE or VANTOREL_ADS_REWARD_KEY)\n";
    return 2;
  }
  const auto colon = listen.rfind(':');
  int port = -1;
  if (colon != std::string::npos)
    port = base::toNumber<int32_t>(std::string_view(listen).substr(colon + 1)).value_or(-1);
  if (port < 0 || port > 65535) {
    std::cerr << "vantorel-ads: --listen: expected HOST:PORT\n";
    return 2;
  }
  const std::string host = listen.substr(0, colon);
  std::unique_ptr<adserver::AdService> service;
  try {
    service = adserver::AdService::fromFile(std::filesystem::path(assets) / "ads/house.json", appKey, rewardKey);
  } catch (const std::exception& e) {
    std::cerr << "vantorel-ads: " << e.what() << "\n";
    return 2;
  }

  httplib::Server server;
  server.set_payload_max_length(4096);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(5);
  server.set_tcp_nodelay(true);
  server.Post("/start",
              [&](const httplib::Request& req, httplib::Response& res) { send(res, service->start(req.body)); });
  server.Get("/rewarded", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, service->rewarded(req.get_param_value("zone")));
  });
  server.Post("/watched",
              [&](const httplib::Request& req, httplib::Response& res) { send(res, service->watched(req.body)); });
  server.Get("/native", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, service->native(req.get_param_value("zone")));
  });
  server.Post("/click",
              [&](const httplib::Request& req, httplib::Response& res) { send(res, service->click(req.body)); });
  // Pictures by name: letters, digits, '_', '-' and folders, never '..'.
  const std::filesystem::path textures = std::filesystem::path(assets) / "textures";
  server.Get(R"(/creatives/([a-z0-9_\-]+(/[a-z0-9_\-]+)*))", [&](const httplib::Request& req, httplib::Response& res) {
    std::ifstream in(textures / (req.matches[1].str() + ".png"), std::ios::binary);
    if (!in) {
      res.status = 404;
      return;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.set_content(bytes, "image/png");
  });

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    std::cerr << "vantorel-ads: cannot listen on " << listen << "\n";
    return 1;
  }
  std::cout << "reward public key: " << adserver::rewardPublicKey(rewardKey) << std::endl;
  std::cout << "listening on " << host << ":" << bound << std::endl;
  // The signal handler only sets a flag; this thread ends the run. Nothing is
  // kept beyond it (open views die with the process), so kept-alive
  // connections are not waited for.
  std::thread stopper([] {
    while (!stopRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::cout << "stopped" << std::endl;
    std::_Exit(0);
  });
  stopper.detach();
  server.listen_after_bind();
  return 0;
}
