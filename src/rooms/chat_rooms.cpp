/*
 * A posted line is cleaned first and then offered to the store, which either numbers it or refuses
 * it for coming too fast; a read turns the query into a starting number and formats what the store
 * returns. MemoryChat keeps lines, numbering and burst windows together per room under one lock,
 * so numbers follow the order of storing.
 */
#include "rooms/chat_rooms.h"

#include <algorithm>

#include "base/chat_text.h"
#include "base/parse.h"

namespace rooms {

std::optional<std::uint32_t> MemoryChat::add(std::int32_t room, std::int32_t user, const std::string& line,
                                             Clock::time_point now) {
  std::lock_guard<std::mutex> hold(lock_);
  // Only a room not yet held can push another out. The room with the oldest last line goes, along
  // with its numbering and burst windows.
  if (rooms_.size() >= kMaxRooms && !rooms_.count(room)) {
    auto quietest = std::min_element(rooms_.begin(), rooms_.end(),
                                     [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    rooms_.erase(quietest);
  }
  Room& r = rooms_[room];
  auto& said = r.said[user];
  while (!said.empty() && now - said.front() >= kBurstSeconds) said.pop_front();
  // A refused line is not added to the window, so retrying does not lengthen the wait: after five
  // lines at seconds 0 to 4, the next is taken from second 10.
  if (said.size() >= static_cast<std::size_t>(kBurst)) return std::nullopt;
  said.push_back(now);
  r.last = now;
  const std::uint32_t number = r.next++;
  r.lines.push_back({number, user, line});
  while (r.lines.size() > kLinesPerRoom) r.lines.pop_front();
  return number;
}

std::vector<ChatStore::Line> MemoryChat::after(std::int32_t room, std::uint32_t since) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Line> out;
  // Looked up with find, since indexing would create a room for every number asked about.
  const auto it = rooms_.find(room);
  if (it == rooms_.end()) return out;
  for (const Line& l : it->second.lines)
    if (l.number > since) out.push_back(l);
  return out;
}

ChatRooms::ChatRooms(std::shared_ptr<ChatStore> store)
    : store_(store ? std::move(store) : std::make_shared<MemoryChat>()) {}

ChatRooms::Reply ChatRooms::post(std::int32_t room, std::int32_t user, std::string_view text, Clock::time_point now) {
  std::string why;
  // Cleaning comes before the store, so a rejected line uses up none of the seat's burst.
  const auto line = base::cleanChatLine(text, &why);
  if (!line) return {400, why};
  const auto number = store_->add(room, user, *line, now);
  if (!number) return {429, "too many lines at once"};
  return {200, std::to_string(*number)};
}

ChatRooms::Reply ChatRooms::read(std::int32_t room, std::string_view query) const {
  std::uint32_t since = 0;
  if (!query.empty()) {
    if (!query.starts_with("since=")) return {400, "the query is since=N"};
    const auto n = base::toNumber<std::uint32_t>(query.substr(6));
    if (!n) return {400, "the query is since=N"};
    since = *n;
  }
  Reply out;
  for (const ChatStore::Line& l : store_->after(room, since))
    out.body += std::to_string(l.number) + " " + std::to_string(l.user) + " " + l.text + "\n";
  return out;
}

}  // namespace rooms
