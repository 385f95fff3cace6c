// The socket plugin of the web build: a page has no TCP sockets, so LAN play
// is a desktop feature there. Every listen and connect fails at once, the way
// a refused connection does on the desktop, so the lobby reports it and
// nothing waits.

#include <memory>

#include "net/socket_plugin.h"

namespace platform {

namespace {

class NoSocketPlugin final : public net::SocketPlugin {
 public:
  bool Initf(const std::string&, int) override { return false; }
  int connect(const std::string&, int) override { return next_++; }
  int accept() override { return next_++; }
  bool getcc(int) override { return false; }
  bool getc(int) override { return false; }
  void Send(int, const net::SignedBytes&) override {}
  bool waits(int) override { return false; }
  void Resive(int, int) override {}
  std::optional<net::SignedBytes> waitr(int) override { return std::nullopt; }
  void sett(int, int) override {}
  void setbuf(int, int) override {}
  void Close(int) override {}
  void Disposef() override {}

 private:
  int next_ = 1;
};

}  // namespace

std::unique_ptr<net::SocketPlugin> makeNoSocketPlugin() { return std::make_unique<NoSocketPlugin>(); }

}  // namespace platform
