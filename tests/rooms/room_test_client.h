/*
 * Turns the room protocol into plain values for the tests. join() yields a Seat, auth() makes that
 * seat into the headers sent by who() and update(), and values() takes from one update answer the
 * echo for the next. HTTP refusals come back as a status, while an /update answer with status 200
 * whose lengths do not add up throws.
 */
#pragma once
// A test-side speaker of the room service's wire formats, over one kept-alive
// httplib connection with bounded timeouts.

#include <httplib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace roomtest {

struct Seat {
  int room = 0;
  int user = -1;
  int pass = 0;
};

struct Slot {
  std::int32_t value = 0;
  std::string description;
  std::string state;
};

struct Reply {
  int status = 0;  // 0: no answer at all
  std::string body;
};

struct UpdateReply {
  int status = 0;
  std::array<Slot, 8> slots;
};

// The /who body is 256 bytes. The 144 bytes of state follow 32 bytes of echoed values, which makes
// the 176-byte /update body.
inline std::string description(char fill) { return std::string(256, fill); }
inline std::string state(char fill) { return std::string(144, fill); }

class Client {
 public:
  Client(const std::string& host, int port) : http_(host, port) {
    // Sends small requests at once instead of letting Nagle's algorithm hold them back.
    http_.set_tcp_nodelay(true);
    http_.set_keep_alive(true);
    http_.set_connection_timeout(2, 0);
    http_.set_read_timeout(3, 0);
    http_.set_write_timeout(3, 0);
  }

  Reply get(const std::string& path, const httplib::Headers& headers) {
    auto r = http_.Get(path.c_str(), headers);
    return r ? Reply{r->status, r->body} : Reply{};
  }
  Reply post(const std::string& path, const httplib::Headers& headers, const std::string& body) {
    auto r = http_.Post(path.c_str(), headers, body, "application/octet-stream");
    return r ? Reply{r->status, r->body} : Reply{};
  }

  /// GET /room; the seat holds user -1 unless the answer was "user:pass".
  Seat join(int room, Reply* reply = nullptr) {
    Reply r = get("/room", {{"ROOMID", std::to_string(room)}});
    if (reply != nullptr) *reply = r;
    Seat seat;
    seat.room = room;
    const auto colon = r.body.find(':');
    // For "3:345" the seat gets user 3 and pass 345. A refusal keeps user -1, and text that is not
    // a number makes std::stoi throw.
    if (r.status == 200 && colon != std::string::npos) {
      seat.user = std::stoi(r.body.substr(0, colon));
      seat.pass = std::stoi(r.body.substr(colon + 1));
    }
    return seat;
  }

  static httplib::Headers auth(const Seat& s) {
    return {{"ROOMID", std::to_string(s.room)}, {"user", std::to_string(s.user)}, {"pass", std::to_string(s.pass)}};
  }

  Reply who(const Seat& s, const std::string& desc) { return post("/who", auth(s), desc); }

  UpdateReply update(const Seat& s, const std::array<std::int32_t, 8>& echo, const std::string& st) {
    std::string body;
    for (auto v : echo) {
      // Shifting the unsigned form keeps negative values well defined. The lowest byte goes first,
      // so 0x01020304 is sent as 04 03 02 01.
      const auto u = static_cast<std::uint32_t>(v);
      for (int k = 0; k < 4; ++k) body.push_back(static_cast<char>((u >> (8 * k)) & 0xff));
    }
    body += st;
    const Reply r = post("/update", auth(s), body);
    UpdateReply out;
    out.status = r.status;
    // A refusal has no slot data to parse, so the slots stay at their defaults.
    if (r.status != 200) return out;
    std::size_t at = 0;
    auto take = [&](std::size_t n) {
      // Checked first because substr would silently return a shorter piece when n runs past the
      // end.
      if (at + n > r.body.size()) throw std::runtime_error("short /update answer");
      std::string piece = r.body.substr(at, n);
      at += n;
      return piece;
    };
    auto u16 = [&] {
      const std::string b = take(2);
      // Without the unsigned casts a byte such as 0x90 could turn negative; 90 00 must read as
      // 144.
      return static_cast<std::size_t>(static_cast<unsigned char>(b[0]) | (static_cast<unsigned char>(b[1]) << 8));
    };
    for (auto& slot : out.slots) {
      const std::string v = take(4);
      std::uint32_t u = 0;
      for (int k = 3; k >= 0; --k) u = (u << 8) | static_cast<unsigned char>(v[static_cast<std::size_t>(k)]);
      slot.value = static_cast<std::int32_t>(u);
      // Each length stands directly before its bytes, so these reads must keep this order. An
      // empty slot still takes 8 bytes: the value and two zero lengths.
      slot.description = take(u16());
      slot.state = take(u16());
    }
    if (at != r.body.size()) throw std::runtime_error("trailing bytes in /update answer");
    return out;
  }

  /// The values of an answer, as the game echoes them next time.
  static std::array<std::int32_t, 8> values(const UpdateReply& r) {
    std::array<std::int32_t, 8> v{};
    for (std::size_t i = 0; i < 8; ++i) v[i] = r.slots[i].value;
    return v;
  }

 private:
  httplib::Client http_;
};

}  // namespace roomtest
