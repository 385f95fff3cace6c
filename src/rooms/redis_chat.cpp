#include "rooms/redis_chat.h"

#include <stdexcept>

#include "base/parse.h"
#include "rooms/redis_store.h"

namespace rooms {

namespace {

// KEYS[1] the lines, KEYS[2] the numbers and bursts. ARGV[1] the seat,
// ARGV[2] the line, ARGV[3] lines a seat may say within ARGV[4] ms, ARGV[5]
// lines kept, ARGV[6] the keys' lifetime (ms). Returns the line's number, or
// -1 when the seat has said too many lines.
constexpr const char* kAddLine = R"lua(
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000 + math.floor(tonumber(clock[2]) / 1000)
local field = 's' .. ARGV[1]
local window = tonumber(ARGV[4])
local recent = {}
local said = redis.call('HGET', KEYS[2], field)
if said then
  for t in string.gmatch(said, '%d+') do
    if now - tonumber(t) < window then recent[#recent + 1] = t end
  end
end
if #recent >= tonumber(ARGV[3]) then return -1 end
recent[#recent + 1] = tostring(now)
local n = redis.call('HINCRBY', KEYS[2], 'n', 1)
if n > 4294967295 then
  n = 1
  redis.call('HSET', KEYS[2], 'n', 1)
end
redis.call('HSET', KEYS[2], field, table.concat(recent, ' '))
redis.call('RPUSH', KEYS[1], n .. ' ' .. ARGV[1] .. ' ' .. ARGV[2])
redis.call('LTRIM', KEYS[1], -tonumber(ARGV[5]), -1)
redis.call('PEXPIRE', KEYS[1], ARGV[6])
redis.call('PEXPIRE', KEYS[2], ARGV[6])
return n
)lua";

// KEYS as above, ARGV[1] the keys' lifetime (ms). Returns the kept lines,
// oldest first, and gives both keys their whole lifetime again once half of
// it has gone: a room whose players still read its chat keeps its numbering
// (a number that started again from 1 would hide the new lines from a game
// that has read further), and most reads write nothing.
constexpr const char* kReadLines = R"lua(
local lines = redis.call('LRANGE', KEYS[1], 0, -1)
local lifetime = tonumber(ARGV[1])
if redis.call('PTTL', KEYS[2]) < lifetime / 2 then
  redis.call('PEXPIRE', KEYS[1], lifetime)
  redis.call('PEXPIRE', KEYS[2], lifetime)
end
return lines
)lua";

}  // namespace

std::string RedisChat::linesKey(std::int32_t room) const { return store_.roomKey(room) + ":chat"; }

std::optional<std::uint32_t> RedisChat::add(std::int32_t room, std::int32_t user, const std::string& line,
                                            Clock::time_point /*now: Redis keeps the time*/) {
  const std::string lines = linesKey(room);
  const auto reply = store_.command(
      lines, {"EVAL", kAddLine, "2", lines, lines + ":seq", std::to_string(user), line, std::to_string(kBurst),
              std::to_string(std::chrono::milliseconds(kBurstSeconds).count()), std::to_string(kLinesPerRoom),
              std::to_string(std::chrono::milliseconds(kLifetime).count())});
  if (reply.integer < 0) return std::nullopt;
  if (reply.integer == 0) throw std::runtime_error("redis: the chat script gave no line number");
  return static_cast<std::uint32_t>(reply.integer);
}

std::vector<ChatStore::Line> RedisChat::after(std::int32_t room, std::uint32_t since) {
  const std::string lines = linesKey(room);
  const auto reply = store_.command(lines, {"EVAL", kReadLines, "2", lines, lines + ":seq",
                                            std::to_string(std::chrono::milliseconds(kLifetime).count())});
  std::vector<Line> out;
  for (const std::string& kept : reply.strings) {
    // "number user text", as the script wrote it.
    const auto a = kept.find(' ');
    const auto b = a == std::string::npos ? a : kept.find(' ', a + 1);
    if (b == std::string::npos) continue;
    const auto number = base::toNumber<std::uint32_t>(std::string_view(kept).substr(0, a));
    const auto user = base::toNumber<std::int32_t>(std::string_view(kept).substr(a + 1, b - a - 1));
    if (!number || !user || *number <= since) continue;
    out.push_back({*number, *user, kept.substr(b + 1)});
  }
  return out;
}

}  // namespace rooms
