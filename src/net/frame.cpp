#include "net/frame.h"

#include <algorithm>
#include <string>

#include "base/bytes.h"

namespace net {

std::int32_t readInt32(const Bytes& b, std::size_t offset) {
  base::ByteReader r(b);
  r.seek(std::min(offset, b.size()));
  return r.readInt32();
}

void appendInt32(Bytes& b, std::int32_t v) { base::ByteWriter(b).writeInt32(v); }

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
