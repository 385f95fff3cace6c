// The room client against a fake service on loopback, through the real
// libcurl adapter and the real frame loop.

#include <gtest/gtest.h>

#include <thread>

#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "online/register_types.h"
#include "online/room_client.h"
#include "platform/http_curl.h"
#include "support/fake_room_service.h"

namespace {

using online::Bytes;
using online::RoomClient;
using testsupport::FakeAnswer;
using testsupport::FakeRoomService;

// Shifts an unsigned copy, so a negative value gives its two's complement bytes, and the least
// significant byte comes first whatever the host's order: 41 becomes 29 00 00 00 in hex.
std::string le32(std::int32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; ++k)
    s[static_cast<std::size_t>(k)] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xff);
  return s;
}
// Keeps the low 16 bits only, so a length must stay below 65536 to survive. 256 becomes the bytes
// 00 01.
std::string le16(std::size_t v) { return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }
// Each text goes out behind its own two-byte length. With value 0 and both texts empty an entry is
// 4 + 2 + 2 = 8 zero bytes, which is why 64 zero bytes stand for a whole answer of eight free
// slots further down.
std::string entry(std::int32_t value, const std::string& who, const std::string& bin) {
  return le32(value) + le16(who.size()) + who + le16(bin.size()) + bin;
}
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string header(const testsupport::FakeRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "<none>" : it->second;
}

// Each test gets its own fake service, engine and seatless client. Nothing moves by itself:
// requests and the tasks waiting on them go forward while frames run, so a test calls the client,
// runs finish() and only then looks at the flags and at what the service received.
class ApiTest : public ::testing::Test {
 protected:
  // ROOM has to be stored before the frame at the end, because the client reads it in its first
  // frame. The total timeout of 1500 ms lies well under the 5 s of finish(), so a hung request
  // fails as a request and not as a test that ran out of time.
  ApiTest() : engine_(options()) {
    engine_.prefs().setInt("ROOM", 7);
    platform::CurlHttpOptions http;
    http.connectTimeoutMs = 1000;
    http.totalTimeoutMs = 1500;
    api_ = &engine_.scene().createObject("Online").addComponent<RoomClient>(service_.url(),
                                                                            platform::curlHttpClientFactory(http));
    engine_.frame();  // the first frame: room number, HTTP client, instance
  }

  // Static because the constructor's initializer list calls it before the engine member exists.
  static engine::EngineOptions options() {
    engine::EngineOptions o;
    o.targetFrameRate = 250;
    return o;
  }

  /// Runs frames until the task has completed (at most 5 s).
  void finish(const online::Task& t) {
    // A failed ASSERT returns from this helper only; the calling test goes on with its next line.
    ASSERT_TRUE(engine_.runUntil([&] { return t.isCompleted(); }, 5.0));
  }

  // One who() call uses both answers: the client has no seat yet, so it joins through /room first
  // and then announces. Afterwards it holds seat 3 with pass 99, which the tests below expect in
  // its headers.
  void joinAndAnnounce() {
    service_.answer("/room", {200, "3:99"});
    service_.answer("/who", {200, "ok"});
    auto t = api_->who(Bytes(256, 5));
    finish(t);
    ASSERT_TRUE(api_->hasinstance);
  }

  // Declared before the engine so that it is built first, as its address is needed for the client,
  // and destroyed last, after the engine and the client in its scene.
  FakeRoomService service_;
  engine::Engine engine_;
  // Not owned: the scene holds the component, and the pointer dangles once its object is
  // destroyed.
  RoomClient* api_ = nullptr;
};

TEST_F(ApiTest, FirstFrameReadsTheRoomAndBecomesTheInstance) {
  EXPECT_EQ(api_->roomid, 7);
  EXPECT_EQ(RoomClient::instance(engine_), api_);
  EXPECT_NE(api_->web, nullptr);
  api_->SETROOM(12);
  EXPECT_EQ(engine_.prefs().getInt("ROOM", 0), 12);
}

TEST_F(ApiTest, AClientMadeByASceneTalksToTheConfiguredService) {
  // Puts the component's type into the registry; the creation by the name "Api" below depends on
  // it.
  online::registerTypes();
  engine_.services().set(std::make_shared<online::RoomService>(online::RoomService{
      service_.url(), platform::curlHttpClientFactory({.connectTimeoutMs = 1000, .totalTimeoutMs = 1500})}));
  auto& obj = engine_.scene().createObject("FromScene");
  auto* made = dynamic_cast<RoomClient*>(&obj.attach(engine::TypeRegistry::createComponent("Api")));
  // The service is withdrawn before the new client has had a frame. It must therefore have taken
  // its address and client factory while being made and attached, or the checks after the frame
  // would fail.
  engine_.services().set<online::RoomService>(nullptr);
  ASSERT_NE(made, nullptr);
  engine_.frame();
  EXPECT_EQ(made->apiUrl, service_.url());
  ASSERT_NE(made->web, nullptr);
  service_.answer("/room", {200, "4:8"});
  auto t = made->room();
  finish(t);
  EXPECT_TRUE(made->hasjoined);
  EXPECT_EQ(made->user, 4);
}

// Takes the task by value, so the coroutine keeps its own handle while suspended. The counter is
// only pointed to and has to outlive the coroutine.
online::Task awaitTask(online::Task t, int* resumed) {
  co_await t;
  ++*resumed;
}

TEST_F(ApiTest, EverySequenceAwaitingOneTaskGoesOn) {
  // The 50 ms delay keeps the join unfinished while both sequences begin to wait on it. Only the
  // second is waited for below, so the check on the first shows that one completion resumed both.
  service_.answer("/room", {200, "3:99", std::chrono::milliseconds(50)});
  auto join = api_->room();
  int resumed = 0;
  auto first = awaitTask(join, &resumed);
  auto second = awaitTask(join, &resumed);
  finish(second);
  EXPECT_TRUE(first.isCompleted());
  EXPECT_EQ(resumed, 2);
  EXPECT_TRUE(api_->hasjoined);
}

TEST_F(ApiTest, AClientDestroyedByACompletionRunsNoneAfterIt) {
  // Both answers come in before the poll that reads them, so their completions
  // are run by one poll; whichever runs first destroys the client.
  service_.answer("/room", {200, "1:2", std::chrono::milliseconds(150)});
  auto client = platform::curlHttpClientFactory({.connectTimeoutMs = 1000, .totalTimeoutMs = 3000})();
  // A plain pointer for the calls, since the callbacks reset the owning one. The loops test the
  // owner before each use of this pointer.
  online::HttpClient* web = client.get();
  int ran = 0;
  bool ranAfterDestroy = false;
  for (int request = 0; request < 2; ++request) {
    web->get(service_.url() + "/room", [&](online::HttpResponse) {
      ++ran;
      // An empty owner here means that this completion ran after the other one had destroyed the
      // client.
      if (!client) ranAfterDestroy = true;
      // Destroys the client from inside its own poll(), which then has to return without touching
      // its members or the second completion.
      client.reset();
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Polls just until the service has seen both requests. The answers are held back for 150 ms,
  // which leaves time for that before a completion can run.
  while (client && service_.requests().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    web->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(service_.requests().size(), 2u);
  // No polling during these 400 ms, so both answers, due after 150 ms, are waiting when the next
  // poll() looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  while (client && std::chrono::steady_clock::now() < deadline) {
    web->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(client, nullptr);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(ranAfterDestroy);
}

TEST_F(ApiTest, JoinsOnlyOnAWellFormedRoomAnswer) {
  struct Case {
    int status;
    const char* body;
    bool joined;
    int user, pass;
  };
  // A third number is accepted and ignored, but a third part that is no number spoils the answer.
  // 2147483647 is the largest 32-bit value; one more is refused rather than wrapped. A status of
  // 409 refuses even a well-formed body.
  const Case cases[] = {
      {200, "12:345", true, 12, 345},     {200, "12", false, 0, 0},  {200, "1:2:3", true, 1, 2},
      {200, "1:2:x", false, 0, 0},        {200, "x", false, 0, 0},   {200, "", false, 0, 0},
      {200, ":5", false, 0, 0},           {409, "4:5", false, 0, 0}, {200, "-4:2147483647", true, -4, 2147483647},
      {200, "1:2147483648", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Starts from the opposite of the expected result, so a room() that left the flag alone would
    // fail in either direction.
    api_->hasjoined = !c.joined;
    api_->user = api_->pass = 0;
    api_->result[2].who = Bytes{1};
    service_.answer("/room", {c.status, c.body});
    auto t = api_->room();
    // Checked before any frame has run: the old players are dropped in the call itself, not when
    // the answer comes.
    EXPECT_FALSE(api_->result[2].who.has_value());  // every join forgets the other players
    finish(t);
    EXPECT_EQ(api_->hasjoined, c.joined);
    if (c.joined) {
      EXPECT_EQ(api_->user, c.user);
      EXPECT_EQ(api_->pass, c.pass);
    }
  }
  const auto sent = service_.requests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(header(sent, "ROOMID"), "7");
  EXPECT_EQ(header(sent, "user"), "<none>");
  // libcurl adds an Accept header by default, so its absence has to be arranged by the adapter.
  EXPECT_EQ(header(sent, "Accept"), "<none>");
}

TEST_F(ApiTest, AnnouncesUnlessTheFirstAnswerByteIsX) {
  service_.answer("/room", {200, "3:99"});
  struct Case {
    int status;
    const char* body;
    bool announced;
  };
  // A refusal is an x in either case, an empty body or a status such as 403, whatever its body
  // says. Only the first byte counts, so "Xok" is refused.
  const Case cases[] = {{200, "x", false}, {200, "X", false}, {200, "", false},  {200, "Xok", false},
                        {200, "ok", true}, {200, "a", true},  {403, "ok", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service_.answer("/who", {c.status, c.body});
    api_->hasinstance = !c.announced;
    auto t = api_->who(Bytes(256, 9));
    finish(t);
    EXPECT_EQ(api_->hasinstance, c.announced);
    EXPECT_TRUE(api_->hasjoined);  // a refusal leaves the client joined
  }
  EXPECT_EQ(service_.count("/room"), 1u);  // joined once, by the first announcement
  const auto sent = service_.requests().back();
  EXPECT_EQ(sent.path, "/who");
  EXPECT_EQ(sent.body, std::string(256, '\x09'));
  EXPECT_EQ(header(sent, "ROOMID"), "7");
  EXPECT_EQ(header(sent, "user"), "3");
  EXPECT_EQ(header(sent, "pass"), "99");
  EXPECT_EQ(api_->lbs, Bytes(256, 9));
}

TEST_F(ApiTest, FirstUpdateEchoesZerosAndReadsTheSlots) {
  joinAndAnnounce();
  std::string answer;
  answer += entry(0, "", "");
  answer += entry(41, std::string(256, 'D'), std::string(144, 'S'));
  for (int i = 2; i < 8; ++i) answer += entry(i, "", "");
  service_.answer("/update", {200, answer});
  auto t = api_->update(Bytes(144, 0x42), api_->i8);
  finish(t);
  const auto sent = service_.requests().back();
  // Eight echoed values of 4 bytes each, then the state: 32 + 144 = 176.
  ASSERT_EQ(sent.body.size(), 176u);
  EXPECT_EQ(sent.body.substr(0, 32), std::string(32, '\0'));
  EXPECT_EQ(sent.body.substr(32), std::string(144, '\x42'));
  EXPECT_EQ(api_->i8[1], 41);
  EXPECT_EQ(api_->i8[7], 7);
  EXPECT_TRUE(api_->result[1].nup);
  EXPECT_EQ(api_->result[1].who, bytes(std::string(256, 'D')));
  EXPECT_EQ(api_->result[1].bin, bytes(std::string(144, 'S')));
  EXPECT_FALSE(api_->result[0].who.has_value());
  EXPECT_FALSE(api_->result[0].bin.has_value());

  // The next update echoes the values.
  t = api_->update(Bytes(144, 0x42), api_->i8);
  finish(t);
  // The echo for slot n starts at byte 4n, so slot 1 is at offset 4.
  EXPECT_EQ(service_.requests().back().body.substr(4, 4), le32(41));

  // 64 zero bytes: values 0, descriptions kept, states cleared.
  service_.answer("/update", {200, std::string(64, '\0')});
  t = api_->update(Bytes(144, 0x42), api_->i8);
  finish(t);
  EXPECT_EQ(api_->i8, (std::array<std::int32_t, 8>{}));
  EXPECT_EQ(api_->result[1].who, bytes(std::string(256, 'D')));
  EXPECT_FALSE(api_->result[1].bin.has_value());
}

// The driver's signals ride after the state; a service that has never heard
// of them (400 to the longer update) gets the plain update at once, and from
// then on, and the exchange is not lost.
TEST_F(ApiTest, SendsTheSignalsAfterTheStateAndReadsEverySeatsOrFallsBackForAnOlderService) {
  joinAndAnnounce();
  const std::string high{'\xC5', 2, 4, 0};  // high beams, horn
  std::string withSignals = entry(0, "", "");
  withSignals += entry(41, std::string(256, 'D'), std::string(144, 'S'));
  for (int i = 2; i < 8; ++i) withSignals += entry(i, "", "");
  // The signals follow all eight entries, 4 bytes per slot: zeros for slot 0, slot 1's block, then
  // 6 × 4 = 24 zeros for slots 2 to 7.
  withSignals += std::string(4, '\0') + high + std::string(24, '\0');
  service_.answer("/update", {200, withSignals});
  car::CarSignals mine;
  mine.beams = car::CarSignals::Beams::Low;
  mine.brake = true;
  auto t = api_->update(Bytes(144, 0x42), api_->i8, mine);
  finish(t);
  const auto sent = service_.requests().back();
  ASSERT_EQ(sent.body.size(), 180u);
  EXPECT_EQ(sent.body.substr(32, 144), std::string(144, '\x42'));
  // The explicit length 4 is needed because the block ends in a zero byte, which would otherwise
  // cut the string short.
  EXPECT_EQ(sent.body.substr(176), std::string("\xC5\x01\x02\x00", 4));
  car::CarSignals theirs;
  theirs.beams = car::CarSignals::Beams::High;
  theirs.horn = true;
  EXPECT_EQ(api_->result[1].signals, theirs);
  EXPECT_EQ(api_->result[1].bin, bytes(std::string(144, 'S')));
  EXPECT_FALSE(api_->result[0].signals.has_value()) << "zeros: a seat whose game sends none";

  // An older service: 400 to 180 bytes, 200 to 176.
  service_.script("/update", {{400, "an update is 176 bytes"}});
  std::string plain = entry(0, "", "") + entry(41, "", std::string(144, 'T'));
  for (int i = 2; i < 8; ++i) plain += entry(i, "", "");
  service_.answer("/update", {200, plain});
  const std::size_t before = service_.count("/update");
  t = api_->update(Bytes(144, 0x43), api_->i8, mine);
  finish(t);
  const auto requests = service_.requests();
  ASSERT_EQ(service_.count("/update"), before + 2);
  EXPECT_EQ(requests[requests.size() - 2].body.size(), 180u);
  EXPECT_EQ(requests.back().body.size(), 176u);
  EXPECT_EQ(requests.back().body.substr(32), std::string(144, '\x43'));
  EXPECT_TRUE(api_->signalsRefused);
  EXPECT_EQ(api_->lastStatus, 200);
  EXPECT_EQ(api_->result[1].bin, bytes(std::string(144, 'T'))) << "the exchange was lost";
  EXPECT_FALSE(api_->result[1].signals.has_value()) << "signals kept from an earlier answer";
  // The refusal is remembered, so this update costs a single request of 176 bytes and the count
  // ends at three above the start.
  t = api_->update(Bytes(144, 0x44), api_->i8, mine);
  finish(t);
  EXPECT_EQ(service_.requests().back().body.size(), 176u) << "signals sent again to a service that refused them";
  EXPECT_EQ(service_.count("/update"), before + 3);
}

// A service that started afresh (its seats and chat gone) numbers its lines
// from 1 again: once seated anew, the game reads the room's lines from the
// first kept one and shows those, instead of waiting past its old number.
TEST_F(ApiTest, ANewSeatReadsTheRoomsChatAfresh) {
  joinAndAnnounce();
  service_.answer("/chat", {200, "41 2 before\n42 5 the restart\n"});
  auto t = api_->readChat();
  finish(t);
  ASSERT_EQ(api_->chatSeen, 42u);
  ASSERT_EQ(api_->chatLines.size(), 2u);

  api_->hasjoined = false;  // the seat was lost: the next announcement joins again
  api_->hasinstance = false;
  t = api_->who(Bytes(256, 5));
  finish(t);
  ASSERT_TRUE(api_->hasinstance);
  service_.answer("/chat", {200, "1 0 after\n"});
  t = api_->readChat();
  finish(t);
  const auto read = service_.requests().back();
  EXPECT_EQ(read.path, "/chat");
  EXPECT_EQ(read.method, "GET");
  ASSERT_EQ(api_->chatLines.size(), 1u) << "lines of the old numbering kept beside the new";
  EXPECT_EQ(api_->chatLines[0].text, "after");
  EXPECT_EQ(api_->chatSeen, 1u);
  // Reads after that go on from there.
  service_.answer("/chat", {200, "2 0 more\n"});
  t = api_->readChat();
  finish(t);
  EXPECT_EQ(api_->chatLines.size(), 2u);
}

// Leaving tells the service; where the service cannot free the seat (an
// older one answers 404) the rejoined player's old seat is its own ghost and
// is never shown, until the slot changes hands.
TEST_F(ApiTest, LeavingFreesTheSeatAndARejoinNeverShowsTheOwnCar) {
  joinAndAnnounce();  // seat 3
  auto t = api_->leave();
  finish(t);
  const auto left = service_.requests().back();
  EXPECT_EQ(left.path, "/leave");
  EXPECT_EQ(left.method, "POST");
  EXPECT_EQ(header(left, "user"), "3");
  EXPECT_EQ(header(left, "pass"), "99");
  EXPECT_EQ(left.body, "");

  // Slot 3 carries a full description and state whatever the value, so whether they show up in the
  // result depends on the client's handling of its old seat alone.
  auto answerWith = [&](std::int32_t ghostValue) {
    std::string a;
    for (int i = 0; i < 8; ++i)
      a += i == 3 ? entry(ghostValue, std::string(256, 'G'), std::string(144, 'g')) : entry(0, "", "");
    return a;
  };
  struct Case {
    const char* what;
    int leaveStatus;   // the service's answer to /leave
    bool ghostHidden;  // slot 3 (the old seat) not shown after the rejoin
  } cases[] = {
      {"an older service without /leave", 404, true},
      {"the seat freed, slot 3 taken by someone new", 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before left the client in seat 5; this puts it back in seat 3, so that leave()
    // gives up the slot that answerWith() fills.
    api_->hasjoined = true;
    api_->user = 3;
    service_.answer("/leave", {c.leaveStatus, ""});
    t = api_->leave();
    finish(t);
    api_->hasjoined = false;
    api_->hasinstance = false;
    service_.answer("/room", {200, "5:100"});
    service_.answer("/update", {200, answerWith(41)});
    // With both flags cleared, this one call joins as 5, announces and then posts the state.
    t = api_->update(Bytes(144, 1), api_->i8);
    finish(t);
    EXPECT_EQ(api_->user, 5);
    EXPECT_EQ(api_->result[3].who.has_value(), !c.ghostHidden);
    EXPECT_EQ(api_->result[3].bin.has_value(), !c.ghostHidden);
  }
  // The old seat lapses and someone new takes it: shown.
  service_.answer("/update", {200, answerWith(0)});
  t = api_->update(Bytes(144, 1), api_->i8);
  finish(t);
  service_.answer("/update", {200, answerWith(57)});
  t = api_->update(Bytes(144, 1), api_->i8);
  finish(t);
  EXPECT_EQ(api_->result[3].bin, bytes(std::string(144, 'g')));
}

TEST_F(ApiTest, ShortOrCutAnswersChangeOnlyWhatWasRead) {
  joinAndAnnounce();
  api_->i8 = {1, 2, 3, 4, 5, 6, 7, 8};
  api_->result[0].bin = Bytes{1};
  // An answer this short is dropped whole: neither the values nor the state planted in slot 0 may
  // change.
  service_.answer("/update", {200, std::string(31, '\0')});
  auto t = api_->update(Bytes(144, 0), api_->i8);
  finish(t);
  EXPECT_EQ(api_->i8, (std::array<std::int32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(api_->result[0].bin.has_value());

  // Slot 0 whole, slot 1 announcing 100 description bytes of which 30 arrive.
  const std::string cut = entry(9, "", "") + le32(10) + le16(100) + std::string(30, 'd') + std::string(2, 'z');
  service_.answer("/update", {200, cut});
  t = api_->update(Bytes(144, 0), api_->i8);
  finish(t);
  EXPECT_EQ(api_->i8[0], 9);
  EXPECT_FALSE(api_->result[0].bin.has_value());
  EXPECT_EQ(api_->i8[1], 10);
  // The length promised 100 bytes and only 32 were left, so the description takes all of them, the
  // two z included, and is not padded.
  EXPECT_EQ(api_->result[1].who, bytes(std::string(30, 'd') + "zz"));
  EXPECT_EQ(api_->i8[2], 3);  // never reached
}

TEST_F(ApiTest, SendsNoUpdateWhileNotAnnounced) {
  service_.answer("/room", {200, "3:99"});
  service_.answer("/who", {200, "X"});
  service_.answer("/update", {200, std::string(64, '\0')});
  // Without a seat, update() first joins and announces by itself; the refusal ends it before
  // /update is sent.
  auto t = api_->update(Bytes(144, 0), api_->i8);
  finish(t);
  EXPECT_EQ(service_.count("/update"), 0u);
  EXPECT_EQ(service_.count("/who"), 1u);
  EXPECT_FALSE(api_->hasinstance);
  // Unlike a refused who() called directly, which leaves the client joined, a refusal inside
  // update() also gives up the seat.
  EXPECT_FALSE(api_->hasjoined);  // the next attempt joins again
}

TEST_F(ApiTest, AHungOrMissingServiceBecomesFlagsWithoutStoppingFrames) {
  // The answer would take 3000 ms, twice the total timeout of 1500 ms, so the request ends by the
  // timeout.
  service_.answer("/room", {200, "3:99", std::chrono::milliseconds(3000)});
  api_->hasjoined = true;
  auto t = api_->room();
  int frames = 0;
  ASSERT_TRUE(engine_.runUntil(
      [&] {
        ++frames;
        return t.isCompleted();
      },
      5.0));
  EXPECT_FALSE(api_->hasjoined);
  // At 250 frames a second, 1.5 s of waiting gives about 375 frames. The bound of 50 leaves room
  // for a slow machine but fails if a frame blocks on the request.
  EXPECT_GT(frames, 50);  // frames went on while the request waited

  RoomClient& lost = engine_.scene().createObject("Lost").addComponent<RoomClient>("http://127.0.0.1:1",
                                                                                   platform::curlHttpClientFactory());
  engine_.frame();
  auto u = lost.update(Bytes(144, 0), lost.i8);
  finish(u);
  EXPECT_FALSE(lost.hasjoined);
  // One root object at teardown: the scene's destructor trips over two (reported).
  engine_.scene().destroyImmediate(lost.sceneObject());
}

TEST_F(ApiTest, DestroyingTheClientDropsSequencesInFlight) {
  service_.answer("/room", {200, "3:99", std::chrono::milliseconds(500)});
  auto t = api_->update(Bytes(144, 0), api_->i8);  // waits inside room(), inside update()
  // One frame gets the sequence going, and the 500 ms delay makes sure it is still waiting when
  // the client is destroyed.
  engine_.frame();
  engine_.scene().destroyImmediate(api_->sceneObject());
  engine_.runFrames(3);
  // The handle outlives the client and may still be asked, but the task never completes, so
  // finish() on it would run into its deadline. From here api_ dangles, and the last check goes
  // through the engine instead.
  EXPECT_FALSE(t.isCompleted());
  EXPECT_EQ(RoomClient::instance(engine_), nullptr);
}

}  // namespace
