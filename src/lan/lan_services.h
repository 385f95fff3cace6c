#pragma once
// What LAN play needs from the machine: its host name and network addresses,
// and a channel for the announcements that let players find hosted games. The
// game's start-up puts the real adapters into the engine's services
// (HostInfo, Discovery); tests put in fakes.
//
// Threads: HostInfo is asked on the main thread; a DiscoveryChannel belongs to
// the lobby that opened it (main thread).

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lan {

class HostInfo {
 public:
  virtual ~HostInfo() = default;
  /// The machine's host name.
  [[nodiscard]] virtual std::string hostName() = 0;
  /// The machine's IPv4 addresses as dotted text, in the system's order.
  [[nodiscard]] virtual std::vector<std::string> addresses() = 0;
};

/// One datagram heard on the discovery channel.
struct Datagram {
  std::string from;  ///< the sender's IPv4 address, dotted
  std::string bytes;
};

/// Datagrams to and from every player of the local network.
class DiscoveryChannel {
 public:
  virtual ~DiscoveryChannel() = default;
  /// Sends one datagram to every player of the local network; false when it
  /// could not be sent.
  virtual bool announce(const std::string& bytes) = 0;
  /// Every datagram that arrived since the last call (never waits).
  [[nodiscard]] virtual std::vector<Datagram> poll() = 0;
};

/// Set where this build cannot play on the local network at all (the browser
/// has no sockets): the lobby shows the reason and neither hosts nor joins.
struct Unavailable {
  std::string reason;  ///< shown in the lobby's status line
};

/// The service that opens discovery channels; absent: discovery is off.
struct Discovery {
  /// A new channel, or nullptr when none can be opened now.
  std::function<std::unique_ptr<DiscoveryChannel>()> open;
};

}  // namespace lan
