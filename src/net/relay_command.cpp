#include "net/relay_command.h"

#include <algorithm>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <limits>
#include "base/parse.h"

#include "engine/engine.h"
#include "net/relay_host.h"
#include "net/relay_user.h"
#include "net/socket_bridge.h"

namespace net {
namespace {

constexpr const char* kUsage =
    "usage: vantorel relay [--host H] [--port P] [--max-frame BYTES]\n"
    "  --host H           name or address to listen on (default 0.0.0.0)\n"
    "  --port P           TCP port, 1..65535 (default 7777)\n"
    "  --max-frame BYTES  largest frame payload accepted (default 1048576)\n";

bool parseInt(const std::string& s, long long lo, long long hi, long long& out) {
  int64_t v = 0;
  if (base::parseNumber(s, v) != base::NumberFault::None || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

int relayMain(const std::vector<std::string>& args, SocketPlugin& plugin, const std::atomic<bool>& stopRequested,
              std::ostream& out, std::ostream& err) {
  std::string host = "0.0.0.0";
  long long port = 7777;
  long long maxFrame = net::RelayLimits{}.maxFrame;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
    const bool hasValue = i + 1 < args.size();
    if (a == "--host" && hasValue) {
      host = args[++i];
    } else if (a == "--port" && hasValue) {
      if (!parseInt(args[++i], 1, 65535, port)) {
        err << "vantorel relay: --port wants a number from 1 to 65535, not \"" << args[i] << "\"\n";
        return 2;
      }
    } else if (a == "--max-frame" && hasValue) {
      if (!parseInt(args[++i], 24, std::numeric_limits<std::int32_t>::max(), maxFrame)) {
        err << "vantorel relay: --max-frame wants a byte count from 24 to 2147483647, not \"" << args[i] << "\"\n";
        return 2;
      }
    } else {
      err << "vantorel relay: unknown or incomplete option \"" << a << "\"\n" << kUsage;
      return 2;
    }
  }
#if defined(__GLIBC__)
  // Frames of any size come and go on many threads. A fixed threshold makes
  // every large buffer its own mapping, given back when freed (glibc's
  // sliding threshold moves them into the heap, where they fragment), and few
  // arenas keep the freed small ones from scattering over one per thread.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_ARENA_MAX, 2);
#endif

  engine::EngineOptions options;
  options.echoConsole = &out;
  options.targetFrameRate = 0;  // this loop paces the frames itself, below
  engine::Engine eng(options);
  const auto bridge = net::bridgeOf(eng);
  bridge->usePlugin(&plugin);
  // The dedicated relay runs the bridge's pump itself instead of every
  // millisecond: at once whenever a call is queued or the plugin reports
  // activity, and at least once a frame. Calls are carried out sooner, and an
  // idle relay sleeps.
  const std::string where = host + ":" + std::to_string(port);
  RelayHost relay(bridge, 5000, 100, net::RelayLimits{.maxFrame = static_cast<std::int32_t>(maxFrame)});
  relay.tables()->reportTo([&eng](const std::string& line) { eng.console().log(line); });
  bool open = false;
  double nextTry = 0;
  using Clock = std::chrono::steady_clock;
  // The relay's engine has no scene to animate: a frame (console, clock,
  // the listening socket's retry) 20 times a second is plenty.
  const auto framePeriod = std::chrono::milliseconds(50);
  auto nextFrame = Clock::now();
  while (!stopRequested.load()) {
    const auto now = Clock::now();
    if (now >= nextFrame) {
      if (!open && eng.clock().now() >= nextTry) {
        // Opening is retried once a second without holding up the loop.
        if (bridge->create(host, static_cast<int>(port))) {
          open = true;
          relay.start();
          eng.console().log("Relay listening on " + where);
        } else {
          eng.console().log("Cannot listen on " + where + " yet; retrying");
          nextTry = eng.clock().now() + 1.0;
        }
      }
      eng.frame();
      nextFrame = std::max(nextFrame + framePeriod, now);
    }
    bridge->pump();
    bridge->waitForWork(nextFrame);
  }
  eng.console().log("Relay stopping");
  const bool clean = !open || relay.stop(host, static_cast<int>(port));
  eng.console().log(clean ? "Relay stopped" : "Relay stopped; some connections did not end in time");
  relay.tables()->reportTo(nullptr);
  bridge->usePlugin(nullptr);
  return clean ? 0 : 1;
}

}  // namespace net
