#pragma once
// A lean blocking HTTP/1.1 client for driving many players at once: one
// kept-alive connection from a chosen loopback source address (127.0.0.x, so
// that a balancer hashing on the source spreads them), every wait bounded by
// the socket's timeouts. Reconnects by itself when the peer has closed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <string>

namespace roomtest {

class RawHttp {
 public:
  RawHttp(int port, std::string from, int timeoutMs = 2000)
      : port_(port), from_(std::move(from)), timeoutMs_(timeoutMs) {}
  ~RawHttp() { drop(); }
  RawHttp(const RawHttp&) = delete;
  RawHttp& operator=(const RawHttp&) = delete;

  struct Answer {
    int status = 0;  ///< 0: no answer (connect failed, reset, timed out)
    std::string body;
  };

  /// One request; `head` holds the request line and headers without the final
  /// blank line; `body` is sent with its Content-Length.
  Answer send(const std::string& head, const std::string& body = {}) {
    if (fd_ < 0 && !connect()) return {};
    std::string request = head;
    request += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request += body;
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      drop();
      return {};
    }
    Answer a = read();
    if (a.status == 0) drop();
    return a;
  }

  static std::string updateHead(int room, int user, int pass) {
    return "POST /update HTTP/1.1\r\nHost: rooms\r\nROOMID: " + std::to_string(room) +
           "\r\nuser: " + std::to_string(user) + "\r\npass: " + std::to_string(pass);
  }

 private:
  bool connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from_.c_str(), &local.sin_addr);
    timeval tv{timeoutMs_ / 1000, (timeoutMs_ % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      drop();
      return false;
    }
    return true;
  }
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
  }
  Answer read() {
    for (;;) {
      const auto end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        // Header names in any case (a balancer may send them in lower case).
        std::string head = pending_.substr(0, end);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = head.find("content-length:");
        const std::size_t length = at != std::string::npos ? std::stoul(head.substr(at + 15)) : 0;
        if (pending_.size() >= end + 4 + length) {
          Answer a;
          a.status = pending_.size() >= 12 ? std::atoi(pending_.c_str() + 9) : 0;
          a.body = pending_.substr(end + 4, length);
          const bool closing = head.find("connection: close") != std::string::npos;
          pending_.erase(0, end + 4 + length);
          if (closing) drop();
          return a;
        }
      }
      std::array<char, 8192> buf{};
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) return {};
      pending_.append(buf.data(), static_cast<std::size_t>(n));
    }
  }

  int port_;
  std::string from_;
  int timeoutMs_;
  int fd_ = -1;
  std::string pending_;
};

}  // namespace roomtest
