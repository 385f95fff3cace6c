#include "net/frame.h"

#include <string>

namespace net {

std::int32_t readInt32(const Bytes& b, std::size_t offset) {
  if (offset + 4 > b.size()) throw std::out_of_range("int32 past the end");
  const std::uint32_t v = static_cast<std::uint32_t>(b[offset]) | (static_cast<std::uint32_t>(b[offset + 1]) << 8) |
                          (static_cast<std::uint32_t>(b[offset + 2]) << 16) |
                          (static_cast<std::uint32_t>(b[offset + 3]) << 24);
  return static_cast<std::int32_t>(v);
}

void appendInt32(Bytes& b, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

void writeFrame(ClassLibrary1::Class1::Socket& ws, const Bytes& payload) {
  Bytes head;
  appendInt32(head, static_cast<std::int32_t>(payload.size()));
  ws.Send(head);
  if (!payload.empty()) ws.Send(payload);
}

Bytes readFrame(ClassLibrary1::Class1::Socket& ws, std::int32_t maxLength) {
  Bytes head(4);
  ws.Receive(head);
  const std::int32_t n = readInt32(head, 0);
  if (n < 0) throw BadFrame("negative frame length " + std::to_string(n), false);
  if (n > maxLength) {
    ws.Close();
    throw BadFrame("frame length " + std::to_string(n) + " above " + std::to_string(maxLength), true);
  }
  Bytes payload(static_cast<std::size_t>(n));
  if (n > 0) ws.Receive(payload);
  return payload;
}

}  // namespace net
