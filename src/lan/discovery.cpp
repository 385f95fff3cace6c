/*
 * Turns a hosted game's details into a short text datagram and back, and keeps the list of games
 * heard. Decoding gives a whole announcement or nothing: one bad number or address rejects the
 * datagram, while unknown keys are passed over. HeardGames takes the decoded result with the
 * sender's address and the time, and relies on forgetOld being called to drop games that fell
 * silent.
 */
#include "lan/discovery.h"

#include <sstream>

#include "base/parse.h"

namespace lan {
namespace {

// Replacing control characters also removes line breaks, so a name cannot add a line of its own to
// the announcement.
std::string cleanName(std::string_view s) {
  std::string out(s.substr(0, kMaxName));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

// Leaves out untouched unless the number parses and lies within lo and hi, both included.
bool wholeNumber(std::string_view s, int lo, int hi, int& out) {
  int v = 0;
  if (base::parseNumber(s, v) != base::NumberFault::None || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

bool isDottedIpv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    int v = 0;
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        part.find_first_not_of("0123456789") != std::string_view::npos || !wholeNumber(part, 0, 255, v))
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

std::string encodeAnnouncement(const Announcement& a) {
  std::string out = "VANTOREL-LAN " + std::to_string(a.version) + "\n";
  out += "game=" + cleanName(a.game) + "\n";
  out += "player=" + cleanName(a.player) + "\n";
  out += "players=" + std::to_string(a.players) + "\n";
  out += "port=" + std::to_string(a.port) + "\n";
  if (!a.address.empty()) out += "address=" + a.address + "\n";
  if (a.closing) out += "closing=1\n";
  return out;
}

std::optional<Announcement> decodeAnnouncement(const std::string& bytes) {
  if (bytes.size() > kMaxAnnouncement) return std::nullopt;
  std::string_view rest(bytes);
  // An empty line comes back as an empty view, not as the end; only running out of text ends the
  // loop below.
  auto nextLine = [&rest]() -> std::optional<std::string_view> {
    if (rest.empty()) return std::nullopt;
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    return line;
  };
  auto head = nextLine();
  // 13 is the length of the prefix with its space; the version follows it.
  if (!head || head->substr(0, 13) != "VANTOREL-LAN ") return std::nullopt;
  Announcement a;
  if (!wholeNumber(head->substr(13), 0, 1000000, a.version) || a.version != kDiscoveryVersion) return std::nullopt;
  bool havePort = false;
  while (auto line = nextLine()) {
    auto eq = line->find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line->substr(0, eq), value = line->substr(eq + 1);
    if (key == "game") {
      a.game = cleanName(value);
    } else if (key == "player") {
      a.player = cleanName(value);
    } else if (key == "players") {
      if (!wholeNumber(value, 0, 20, a.players)) return std::nullopt;
    } else if (key == "port") {
      if (!wholeNumber(value, 1, 65535, a.port)) return std::nullopt;
      havePort = true;
    } else if (key == "address") {
      if (!isDottedIpv4(value)) return std::nullopt;
      a.address = std::string(value);
    } else if (key == "closing") {
      a.closing = value == "1";
    }
  }
  // The port is the one required key, as a game cannot be joined without it; other missing keys
  // keep their defaults.
  if (!havePort) return std::nullopt;
  return a;
}

void HeardGames::heard(const std::string& from, const Announcement& a, double now) {
  const std::string& address = a.address.empty() ? from : a.address;
  // The old entry goes first, so a repeated announcement moves its game to the front with a fresh
  // time instead of listing it twice, and a closing one just removes it.
  std::erase_if(games_, [&](const HeardGame& g) { return g.address == address && g.what.port == a.port; });
  if (!a.closing) games_.insert(games_.begin(), HeardGame{address, a, now});
}

void HeardGames::forgetOld(double now) {
  std::erase_if(games_, [now](const HeardGame& g) { return now - g.heardAt > kForgetAfter; });
}

}  // namespace lan
