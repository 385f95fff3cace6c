/*
 * Asks the operating system for the machine's name and interface addresses, and exchanges UDP
 * datagrams through one non-blocking IPv4 socket. open() is the one way to get a UdpBroadcast: it
 * binds the socket and hands the descriptor to the object, whose destructor closes it. send()
 * works out its targets afresh on each call, so networks that come or go are noticed without
 * reopening. The same port number serves for listening and as the destination, so peers must use
 * the same one to hear each other.
 */
#include "platform/host_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::string hostName() {
  char buf[256] = {};
  // One byte is held back from the zeroed buffer, so the name is terminated even if the system
  // cuts it short.
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

std::vector<std::string> ipv4Addresses() {
  std::vector<std::string> out, loop;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface can have no address at all, so the null test must come before the family is
    // read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    ((i->ifa_flags & IFF_LOOPBACK) ? loop : out).emplace_back(text);
  }
  freeifaddrs(list);
  out.insert(out.end(), loop.begin(), loop.end());
  return out;
}

std::unique_ptr<UdpBroadcast> UdpBroadcast::open(int port, std::string* error) {
  // Reads errno, so it must run before any other call that could change it.
  auto fail = [error](const char* what) -> std::unique_ptr<UdpBroadcast> {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return nullptr;
  };
  // Port 0 is refused because bind would take it as a request for an arbitrary free port, which
  // peers could not know.
  if (port <= 0 || port > 65535) {
    errno = EINVAL;
    return fail("discovery port");
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  // These options are set before bind because sharing a port is decided there; without
  // SO_BROADCAST the system refuses sends to a broadcast address.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);  // several games on one machine
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // The message is built before close, which may overwrite errno.
    auto r = fail("bind");
    ::close(fd);
    return r;
  }
  return std::unique_ptr<UdpBroadcast>(new UdpBroadcast(fd, port));
}

UdpBroadcast::~UdpBroadcast() { ::close(fd_); }

bool UdpBroadcast::send(const std::string& bytes) {
  std::vector<in_addr> targets;
  ifaddrs* list = nullptr;
  // If the interfaces cannot be listed, the extra targets are still tried.
  if (toEveryNetwork && getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_BROADCAST)) continue;
      if (!i->ifa_broadaddr) continue;
      targets.push_back(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr);
    }
    freeifaddrs(list);
  }
  for (const auto& t : extraTargets) {
    in_addr x{};
    // Text that is not a dotted IPv4 address is skipped. Targets are not compared, so an address
    // listed twice is sent to twice.
    if (inet_pton(AF_INET, t.c_str(), &x) == 1) targets.push_back(x);
  }
  bool any = false;
  for (const in_addr& t : targets) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr = t;
    if (::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0)
      any = true;
  }
  return any;
}

std::vector<UdpBroadcast::Heard> UdpBroadcast::poll() {
  std::vector<Heard> out;
  char buf[1024];
  // The cap keeps a flood of datagrams from holding up the caller; what is left stays queued for
  // the next call.
  for (int n = 0; n < 64; ++n) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t got = ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    // Ends the loop when nothing is waiting, or on an error. An empty datagram gives 0, not a
    // negative value, and is reported with empty bytes.
    if (got < 0) break;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    out.push_back({text, std::string(buf, static_cast<size_t>(got))});
  }
  return out;
}

}  // namespace platform
