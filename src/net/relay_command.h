#pragma once
// `vantorel relay`: a dedicated LAN relay. A headless engine on the real
// clock with the bridge's pump, the listening socket, the accept thread and
// the relay, until stopRequested is set (the app's SIGINT/SIGTERM handlers).
// The pump runs as soon as there is work for it (a queued call, activity on
// a socket) rather than every millisecond, so an idle relay sleeps.

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "net/socket_plugin.h"

namespace net {

/// args: the words after `vantorel relay`: --host H --port P
/// [--max-frame BYTES] [--help]. Returns the process exit code: 0 after a
/// clean stop, 2 for bad arguments, 1 when the workers did not end in time.
int relayMain(const std::vector<std::string>& args, SocketPlugin& plugin, const std::atomic<bool>& stopRequested,
              std::ostream& out, std::ostream& err);

}  // namespace net
