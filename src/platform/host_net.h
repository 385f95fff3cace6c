#pragma once
// The machine on the local network: its host name, its IPv4 addresses, and a
// UDP socket that sends datagrams to every local network the machine is on
// (each interface's broadcast address) and hears those sent to its port.
//
// Implemented: IPv4 only; interfaces that are up, not loopback and able to
// broadcast. Nothing here waits: poll() reads what has arrived.
//
// Threads: a UdpBroadcast belongs to the thread that uses it.

#include <memory>
#include <string>
#include <vector>

namespace platform {

[[nodiscard]] std::string hostName();
/// IPv4 addresses of the interfaces that are up, in the system's order, as
/// dotted text (loopback last).
[[nodiscard]] std::vector<std::string> ipv4Addresses();

class UdpBroadcast {
 public:
  struct Heard {
    std::string from;
    std::string bytes;
  };
  /// Binds the port on every address; nullptr (and error set) when it cannot.
  [[nodiscard]] static std::unique_ptr<UdpBroadcast> open(int port, std::string* error = nullptr);
  ~UdpBroadcast();
  UdpBroadcast(const UdpBroadcast&) = delete;
  UdpBroadcast& operator=(const UdpBroadcast&) = delete;

  /// Sends bytes to the broadcast address of every up, non-loopback interface
  /// and to `extraTargets`; true when at least one send went out.
  bool send(const std::string& bytes);
  /// Every datagram waiting now (at most 64 a call, each at most 1 KiB).
  [[nodiscard]] std::vector<Heard> poll();
  /// Also send to these IPv4 addresses (tests, or a network without broadcast).
  std::vector<std::string> extraTargets;
  /// false: send to extraTargets only.
  bool toEveryNetwork = true;

 private:
  UdpBroadcast(int fd, int port) : fd_(fd), port_(port) {}
  int fd_;
  int port_;
};

}  // namespace platform
