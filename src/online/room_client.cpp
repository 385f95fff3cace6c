/*
 * Talks to the room service over HTTP in coroutines that pause at each exchange and go on when
 * update polls the HTTP client. room obtains a seat, who announces the car and the update task
 * trades car states, running the two earlier steps itself when they are still due. The seat's user
 * and pass then travel as headers with the requests made in its name. Answers are parsed into
 * public fields, and most failures become a sentence for the player. The HTTP client's callbacks
 * own the paused sequences, so resetting it ends them.
 */
#include "online/room_client.h"

#include "base/bytes.h"
#include "base/chat_text.h"
#include "base/parse.h"

#include <cctype>
#include <limits>

#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/preferences.h"

namespace online {

namespace {
// Where the engine keeps the live client (RoomClient::instance).
struct RoomClientSlot {
  engine::Ref<RoomClient> live;
};
}  // namespace

// The slot is made on first demand, so asking before a client has started gives null.
RoomClient* RoomClient::instance(engine::Engine& engine) {
  return engine.services().ensure<RoomClientSlot>().live.get();
}

namespace {

/// Waits for one HTTP exchange. If the client drops the request (it is
/// destroyed first), the waiting sequence is destroyed with it.
class Exchange {
 public:
  Exchange(HttpClient* web, bool post, std::string url, std::string body)
      : web_(web), post_(post), url_(std::move(url)), body_(std::move(body)) {}

  bool await_ready() noexcept {
    // Without a client the sequence does not pause at all: it goes straight on with an error as
    // its answer, so callers handle this like a failed request.
    if (web_ != nullptr) return false;
    answer_.error = "no HTTP client";
    return true;
  }
  void await_suspend(std::coroutine_handle<> waiting) {
    // Shared by all copies of the callback. When the last copy goes without having been called,
    // ~Resumer destroys the paused coroutine, so its frame is not leaked.
    auto resumer = std::make_shared<Resumer>(waiting);
    auto done = [this, resumer](HttpResponse r) {
      // The answer must be stored before resuming, since await_resume moves it out at once. This
      // object lives in the paused coroutine's frame, so it may be gone when resume returns.
      answer_ = std::move(r);
      resumer->resume();
    };
    if (post_) {
      web_->post(url_, std::move(body_), std::move(done));
    } else {
      web_->get(url_, std::move(done));
    }
  }
  HttpResponse await_resume() { return std::move(answer_); }

 private:
  struct Resumer {
    explicit Resumer(std::coroutine_handle<> h) : handle(h) {}
    ~Resumer() {
      if (handle) handle.destroy();
    }
    Resumer(const Resumer&) = delete;
    Resumer& operator=(const Resumer&) = delete;
    // The handle is emptied before the coroutine runs on; otherwise ~Resumer would later destroy a
    // frame that has already finished or is waiting on something else.
    void resume() { std::exchange(handle, {}).resume(); }
    std::coroutine_handle<> handle;
  };

  HttpClient* web_;
  bool post_;
  std::string url_;
  std::string body_;
  HttpResponse answer_;
};

/// A decimal 32-bit integer with optional surrounding white space and sign.
std::optional<std::int32_t> parseInt32(std::string_view s) {
  // The cast matters: isspace is undefined for negative char values other than EOF.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Also catches a lone sign: "-" is empty once the sign is taken off.
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Checked at each digit, so v cannot overflow however long the text is. 2147483648 itself
    // passes here because "-2147483648" is valid; the range check below refuses it without the
    // minus.
    if (v > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

/// One sentence for the player on why a request to the service failed.
std::string describeFailure(const HttpResponse& answer, const std::string& apiUrl, std::int32_t roomid) {
  // Comes first because without an answer the status says nothing about the room.
  if (!answer.error.empty() || answer.status == 0)
    return "Cannot reach the room service at " + apiUrl + (answer.error.empty() ? "" : ": " + answer.error);
  if (answer.status == 409) return "Room " + std::to_string(roomid) + " is full";
  if (answer.status == 503) {
    // The service's own words are cut to 80 bytes, and bytes outside printable ASCII become
    // spaces, so the sentence stays one short line. A multi-byte character split by the cut turns
    // into spaces too.
    std::string why = answer.body.size() <= 80 ? answer.body : answer.body.substr(0, 80);
    for (char& c : why)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = ' ';
    return "The room service at " + apiUrl + " is unavailable (503" + (why.empty() ? "" : ": " + why) + ")";
  }
  if (answer.status == 403) return "The room service refused this player's seat in room " + std::to_string(roomid);
  return "The room service at " + apiUrl + " answered " + std::to_string(answer.status);
}

}  // namespace

RoomClient::RoomClient(std::string url, HttpClientFactory factory)
    : apiUrl(std::move(url)), makeClient(std::move(factory)) {}

RoomClient::~RoomClient() {
  web.reset();  // drops pending requests and the sequences waiting on them
}

void RoomClient::describe(engine::Fields& f) {
  f.field("apiUrl", apiUrl);
  f.field("roomid", roomid);
  f.field("user", user);
  f.field("pass", pass);
  f.field("hasjoined", hasjoined);
  f.field("hasinstance", hasinstance);
  f.field("lastStatus", lastStatus);
  f.field("problem", problem);
  f.operation("SETROOM", [this](std::int32_t r) { SETROOM(r); });
}

// Must run before start, which uses makeClient. Only an empty address or factory is filled in, so
// values given to the constructor stay.
void RoomClient::awake() {
  if (const auto* service = engine().services().find<RoomService>()) {
    if (apiUrl.empty()) apiUrl = service->apiUrl;
    if (!makeClient) makeClient = service->makeClient;
    // Replaces this client's private record with the shared one, so a seat given up by the
    // previous scene's client is still known here.
    if (service->departed) departed_ = service->departed;
  }
}

void RoomClient::start() {
  // The stored preference replaces any room number the scene gave.
  roomid = engine().prefs().getInt("ROOM", 0);
  if (makeClient) web = makeClient();
  // The client that started last is the one instance returns.
  engine().services().ensure<RoomClientSlot>().live = this;
  for (auto& r : result) r = SlotResult{};
}

void RoomClient::update() {
  if (web) web->poll();
}

void RoomClient::onDestroy() {
  // Leaving the scene leaves the room: the request goes out on the kept-alive
  // connection now, though no answer is waited for.
  if (web && hasjoined) {
    (void)leave();
    web->poll();
  }
  // Destroys the callback of the unanswered leave and with it the paused sequence. The departed
  // seat stays pending, so the next client sharing the record knows to check that slot.
  web.reset();
}

void RoomClient::SETROOM(std::int32_t r) { engine().prefs().setInt("ROOM", r); }

void RoomClient::setHeaders(bool withPlayer) {
  if (!web) return;
  // Headers stay on the client between requests; clearing them keeps a leaderboard's route and
  // name from going out with the next one.
  web->clearHeaders();
  web->addHeader("ROOMID", std::to_string(roomid));
  if (withPlayer) {
    web->addHeader("user", std::to_string(user));
    web->addHeader("pass", std::to_string(pass));
  }
}

Task RoomClient::room() {
  // Cars of the previous seat are dropped before asking, so they do not linger if the join fails.
  for (auto& r : result) r = SlotResult{};
  setHeaders(false);
  const HttpResponse answer = co_await Exchange(web.get(), false, apiUrl + "/room", {});
  lastStatus = answer.status;
  if (!answer.ok()) {
    problem = describeFailure(answer, apiUrl, roomid);
    hasjoined = false;
    co_return;
  }
  std::vector<std::int32_t> pieces;
  std::size_t from = 0;
  // Splits the body at colons: "3:8192" gives user 3 and pass 8192. Further pieces are ignored but
  // must still be integers, so "3:8192:" is refused for its empty last piece.
  for (;;) {
    const auto colon = answer.body.find(':', from);
    const auto piece = parseInt32(
        std::string_view(answer.body).substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (!piece) {
      problem = "The room service at " + apiUrl + " sent a seat the game cannot read";
      hasjoined = false;
      co_return;
    }
    pieces.push_back(*piece);
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (pieces.size() < 2) {
    problem = "The room service at " + apiUrl + " sent a seat the game cannot read";
    hasjoined = false;
    co_return;
  }
  user = pieces[0];
  pass = pieces[1];
  // Set only once both numbers are read, so a bad answer never leaves a half-taken seat marked as
  // joined.
  hasjoined = true;
  problem.clear();
  // A new seat: the room's chat is read from its first kept line again (a
  // service that started afresh numbers its lines from 1 again).
  chatSeen = 0;
  chatFromStart_ = true;
}

Task RoomClient::who(Bytes description) {
  if (!hasjoined) {
    // When this fails, room has already put the reason in problem.
    co_await room();
    if (!hasjoined) co_return;
  }
  // Kept so that the update task can announce the same car again without being given it.
  lbs = description;
  setHeaders(true);
  const HttpResponse answer =
      co_await Exchange(web.get(), true, apiUrl + "/who", std::string(description.begin(), description.end()));
  lastStatus = answer.status;
  // Accepted means a successful status and a body that is not empty and does not begin with X in
  // either case: "0" is accepted, "x1" and "" are not.
  hasinstance = answer.ok() && !answer.body.empty() && std::toupper(static_cast<unsigned char>(answer.body[0])) != 'X';
  if (hasinstance) {
    problem.clear();
  } else if (!answer.error.empty() || answer.status >= 500) {
    // Transport and server errors are told apart from a refusal, which covers the remaining
    // statuses as well as a successful answer with an empty or X body.
    problem = describeFailure(answer, apiUrl, roomid);
  } else {
    problem = "The room service refused this player's car in room " + std::to_string(roomid);
  }
}

Task RoomClient::leave() {
  if (!hasjoined) co_return;
  *departed_ = DepartedSeat{true, roomid, user, DepartedSeat::kUnseen};
  // The record is shared, and a later leave may overwrite it while this one waits. The copy shows
  // afterwards whether it still describes the same seat; if not, pending is left alone.
  const std::shared_ptr<DepartedSeat> departed = departed_;
  const DepartedSeat seat = *departed;
  setHeaders(true);
  const HttpResponse answer = co_await Exchange(web.get(), true, apiUrl + "/leave", {});
  // Freed for sure: a rejoin may show whoever sits there next at once.
  if (answer.ok() && departed->room == seat.room && departed->user == seat.user) departed->pending = false;
}

// What the service takes: a route of letters, digits, '-' and '_'; a name of
// 1 to 32 bytes without control characters (they would end an HTTP header).
bool sendableRoute(const std::string& route) {
  if (route.empty() || route.size() > 32) return false;
  for (char c : route)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}
// The limit counts bytes, not characters, and bytes from 0x80 up pass: sixteen two-byte UTF-8
// letters just fit.
bool sendableName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

std::optional<Leaderboard> parseLeaderboard(const std::string& route, std::string_view body) {
  // "rank R MS", then "MS NAME" lines; a line the game cannot read ends the list.
  Leaderboard read;
  read.route = route;
  std::size_t at = 0;
  bool first = true;
  while (at < body.size()) {
    const auto end = body.find('\n', at);
    const std::string_view line = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? body.size() : end + 1;
    if (first) {
      first = false;
      const auto a = line.find(' '), b = line.rfind(' ');
      // a equals b when there is one space or none, so "rank 3" is refused. In "rank 3 61250" the
      // spaces are at 4 and 6, which gives rank 3 and 61250 ms.
      if (line.substr(0, 5) != "rank " || a == b) break;
      const auto rank = parseInt32(line.substr(a + 1, b - a - 1));
      const auto ms = parseInt32(line.substr(b + 1));
      if (!rank || !ms || *rank < 0) break;
      read.rank = *rank;
      read.ms = *ms;
      read.loaded = true;
      continue;
    }
    const auto space = line.find(' ');
    const auto ms = space == std::string_view::npos ? std::nullopt : parseInt32(line.substr(0, space));
    // Rows read before the bad line are kept, so a damaged tail costs only the tail. An empty line
    // also ends the list.
    if (!ms || read.top.size() >= 100) break;
    // The name is everything after the first space, so it may contain spaces itself.
    read.top.push_back({*ms, std::string(line.substr(space + 1))});
  }
  // Only a readable first line sets loaded. A first line without rows is a valid, empty
  // leaderboard.
  if (!read.loaded) return std::nullopt;
  return read;
}

Task RoomClient::sayChat(std::string line) {
  if (!hasjoined) co_return;
  setHeaders(true);
  const HttpResponse answer = co_await Exchange(web.get(), true, apiUrl + "/chat", std::move(line));
  lastStatus = answer.status;
  if (answer.ok()) {
    chatProblem.clear();
  } else if (answer.status == 400 || answer.status == 429) {
    // The service says why; shown as a chat line is (no control characters,
    // not past a line's length), or, when it cannot be, by its status.
    const auto why = base::cleanChatLine(answer.body);
    // An unreadable reason leaves just the status, as in "Not sent: the room service refused it
    // (429)".
    chatProblem = "Not sent: " + (why ? *why : "the room service refused it (" + std::to_string(answer.status) + ")");
  } else {
    chatProblem = "Not sent: " + describeFailure(answer, apiUrl, roomid);
  }
}

Task RoomClient::readChat() {
  if (!hasjoined) co_return;
  setHeaders(true);
  const HttpResponse answer =
      co_await Exchange(web.get(), false, apiUrl + "/chat?since=" + std::to_string(chatSeen), {});
  lastStatus = answer.status;
  if (!answer.ok()) co_return;
  // Cleared at the first good answer after a new seat, not at the join, so the old lines stay
  // until there is something to replace them. A failed read keeps the flag for the next try.
  if (std::exchange(chatFromStart_, false)) chatLines.clear();  // the room's lines, as kept now
  // "number user text" a line; anything else is skipped.
  std::string_view rest(answer.body);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto a = line.find(' ');
    const auto b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos) continue;
    const auto number = base::toNumber<std::uint32_t>(line.substr(0, a));
    const auto sayer = base::toNumber<std::int32_t>(line.substr(a + 1, b - a - 1));
    auto text = base::cleanChatLine(line.substr(b + 1));
    // Numbers must rise. Two reads under way at once can ask from the same number and bring the
    // same lines; the second copy is dropped here.
    if (!number || !sayer || !text || *number <= chatSeen) continue;
    chatSeen = *number;
    chatLines.push_back({*number, *sayer, std::move(*text)});
    while (chatLines.size() > kChatKept) chatLines.pop_front();
  }
}

Task RoomClient::postTime(std::string route, std::string name, std::int64_t ms) {
  // Reset before the early exits, so a time that was not sent does not keep the previous post's
  // true.
  timeWasBest = false;
  if (!sendableRoute(route) || !sendableName(name) || ms <= 0) {
    leaderboard.problem = "This race time cannot be sent: the route or the player name is not one the service takes";
    co_return;
  }
  if (!hasjoined) {
    leaderboard.problem = "Join a room to post race times";
    co_return;
  }
  setHeaders(true);
  // Added after setHeaders, which clears the list.
  web->addHeader("route", route);
  web->addHeader("name", name);
  const HttpResponse answer = co_await Exchange(web.get(), true, apiUrl + "/leaderboard", std::to_string(ms));
  lastStatus = answer.status;
  if (answer.ok()) {
    timeWasBest = answer.body == "best";
    leaderboard.problem.clear();
  } else if (answer.status == 422) {
    leaderboard.problem = "The room service refused the time as not possible on this route";
  } else if (answer.status == 404) {
    leaderboard.problem = "The room service keeps no times for this route";
  } else {
    leaderboard.problem = describeFailure(answer, apiUrl, roomid);
  }
}

Task RoomClient::readLeaderboard(std::string route, std::string name) {
  // No seat is needed to read: the request carries only route and name, and hasjoined is not
  // tested.
  if (!sendableRoute(route) || !sendableName(name)) {
    leaderboard.problem =
        "This leaderboard cannot be asked for: the route or the player name is not one the service takes";
    co_return;
  }
  if (web) {
    web->clearHeaders();
    web->addHeader("route", route);
    web->addHeader("name", name);
  }
  const HttpResponse answer = co_await Exchange(web.get(), false, apiUrl + "/leaderboard", {});
  lastStatus = answer.status;
  if (!answer.ok()) {
    leaderboard.problem = answer.status == 404 ? "The room service keeps no times for this route"
                                               : describeFailure(answer, apiUrl, roomid);
    co_return;
  }
  std::optional<Leaderboard> read = parseLeaderboard(route, answer.body);
  if (!read) {
    leaderboard.problem = "The room service at " + apiUrl + " sent a leaderboard the game cannot read";
    co_return;
  }
  // Replaced whole only after a successful parse, which also empties problem. On a failure the
  // previous list stays and only problem changes.
  leaderboard = std::move(*read);
}

void RoomClient::hideOwnDepartedCar() {
  DepartedSeat& d = *departed_;
  // Nothing to hide in another room, for a user number outside the eight slots, or when the
  // service gave the same seat back.
  if (!d.pending || d.room != roomid || d.user < 0 || d.user >= 8 || d.user == user) return;
  const auto slot = static_cast<std::size_t>(d.user);
  // The first value seen becomes the mark. If slot 2 shows 40, it is hidden while it stays 40; at
  // 41 the hiding ends for good. A first value of 0 ends it at once.
  if (d.value == DepartedSeat::kUnseen) d.value = i8[slot];
  // Another value: the old seat has lapsed (0) or someone else sits there now.
  if (i8[slot] != d.value || i8[slot] == 0) {
    d.pending = false;
    return;
  }
  // Clears nup along with the data, so no car is built from the player's own old description.
  result[slot] = SlotResult{};
}

// Parameters are taken by value because they must outlive the waits below, and a refused update is
// built from them a second time.
Task RoomClient::update(Bytes state, std::array<std::int32_t, 8> values, std::optional<car::CarSignals> signals) {
  if (!hasjoined) {
    co_await room();
    if (!hasjoined) co_return;
  }
  if (!hasinstance) {
    // Announces the car last given to who. Its reason for failing stays in problem.
    co_await who(lbs);
    if (!hasinstance) {
      hasjoined = false;  // the next attempt joins again
      co_return;
    }
  }
  setHeaders(true);
  // The echoed values, the state, and the signals when they are sent.
  auto body = [&](bool withSignals) {
    // The layout is eight int32 values, 32 bytes in all, then the state as given, then the signals
    // if wanted.
    Bytes out;
    out.reserve(32 + state.size() + car::kSignalBytes);
    base::ByteWriter w(out);
    for (auto v : values) w.writeInt32(v);
    w.writeBytes(state);
    if (withSignals) car::writeSignals(w, *signals);
    return std::string(out.begin(), out.end());
  };
  const bool signalled = signals && !signalsRefused;
  HttpResponse answer = co_await Exchange(web.get(), true, apiUrl + "/update", body(signalled));
  if (signalled && answer.status == 400) {
    // A service that knows only the 176-byte update: it gets that from now on.
    signalsRefused = true;
    // Sent again within the same call, so this exchange is not lost to the refusal.
    answer = co_await Exchange(web.get(), true, apiUrl + "/update", body(false));
  }
  // True only if the request that was answered carried signals; only then is a signal block looked
  // for at the end.
  const bool withSignals = signalled && !signalsRefused;
  lastStatus = answer.status;
  // Only flagged here; hasjoined stays as it is.
  if (answer.status == 403) seatLost = true;
  // A failed or very short answer is ignored whole, leaving i8 and result as the last one left
  // them.
  if (!answer.ok() || answer.body.size() < 32) co_return;

  // Slot entries: int32 value, uint16 description length and bytes, uint16
  // state length and bytes. A cut-off answer stops where it ends.
  const std::string& a = answer.body;
  std::size_t at = 0;
  // Goes through unsigned char because char may be signed: 0xFF would otherwise widen to all ones
  // and spoil the values put together below.
  auto u8 = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(a[i])); };
  auto take = [&](std::size_t n) {
    // A length that runs past the end yields what is left, and the next bounds check then stops
    // the reading.
    const std::size_t count = std::min(n, a.size() - at);
    Bytes out(a.begin() + static_cast<std::ptrdiff_t>(at), a.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
    return out;
  };
  for (auto& r : result) r.signals.reset();  // unless this answer brings them
  struct Done {
    RoomClient* self;
    ~Done() { self->hideOwnDepartedCar(); }  // however far the answer was read
  } done{this};
  for (std::size_t i = 0; i < 8; ++i) {
    if (at + 4 > a.size()) co_return;
    // The lowest byte comes first: 2C 01 00 00 is 300.
    i8[i] = static_cast<std::int32_t>(u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16 | u8(at + 3) << 24);
    at += 4;
    if (at + 2 > a.size()) co_return;
    const std::size_t whoLength = u8(at) | u8(at + 1) << 8;
    at += 2;
    // Length 0 means no new description: who keeps the last one, and nup is not cleared, so an
    // earlier arrival still waits for its reader.
    if (whoLength != 0) {
      result[i].who = take(whoLength);
      result[i].nup = true;
    }
    if (at + 2 > a.size()) co_return;
    const std::size_t binLength = u8(at) | u8(at + 1) << 8;
    at += 2;
    if (binLength != 0) {
      result[i].bin = take(binLength);
    } else {
      // Unlike the description, a state is not carried over: without one in this answer the slot
      // has none.
      result[i].bin.reset();
    }
  }
  // Then, to an update with signals, every slot's four signal bytes.
  if (!withSignals || a.size() - at < 8 * car::kSignalBytes) co_return;
  // Read only when the bytes for all eight slots are there, so a cut-off block leaves every slot
  // without signals. at moves on together with i.
  for (std::size_t i = 0; i < 8; ++i, at += car::kSignalBytes) {
    const std::array<std::uint8_t, car::kSignalBytes> four{
        static_cast<std::uint8_t>(u8(at)), static_cast<std::uint8_t>(u8(at + 1)), static_cast<std::uint8_t>(u8(at + 2)),
        static_cast<std::uint8_t>(u8(at + 3))};
    result[i].signals = car::readSignals(four);
  }
}

}  // namespace online
