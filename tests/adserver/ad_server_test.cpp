// The advert server: its answers (a reward only for a view that lasted the
// video, once, signed as the game checks it) and, over HTTP in a child
// process, the game's advert adapter from start to a reward.
#include "adserver/ad_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ads/reward_token.h"
#include "platform/ads_network.h"
#include "support/bounded_thread.h"
#include "support/child_process.h"
#include "support/engine_fixture.h"
#include "support/fake_room_service.h"
#include "support/redis_fixture.h"

namespace {

using namespace std::chrono_literals;
using adserver::AdService;

// One pair serves the whole test process: the secret key goes to the service, or into the key file
// of a child process, and the public key checks what comes back signed.
const ads::RewardKeys& serverKeys() {
  static const ads::RewardKeys k = ads::newRewardKeys();
  return k;
}

// The one video lasts 5 seconds, and the times in the reward test are chosen around that: 2000 ms
// is too early, 5000 ms is just enough.
AdService service() {
  return AdService({{"ads/p", "Watch", 5}}, {{"Banner", "ads/i", "ads/b"}}, "app", serverKeys().secretKey);
}

// A body that is not JSON, or has no "respid" string, throws here, which fails the calling test.
std::string idOf(const adserver::Reply& r) { return nlohmann::json::parse(r.body).at("respid").get<std::string>(); }

TEST(AdService, ARewardOnlyForAViewThatLastedTheVideoAndOnlyOnce) {
  AdService s = service();
  const auto r = s.rewarded("zone");
  ASSERT_EQ(r.status, 200);
  const std::string id = idOf(r);
  // Taken after the answer, so it is no earlier than the moment the view was opened: 5000 ms added
  // to it covers the full 5 seconds. The times are passed in to watched(), so the test never
  // sleeps.
  const auto answered = AdService::Clock::now();
  // The cases run in order on one service and build on each other. The early try must leave the
  // view unpaid, or the third case could not get its 200; the fourth gets 409 only because the
  // third was paid.
  struct Case {
    const char* what;
    std::string id;
    std::chrono::milliseconds after;
    int status;
  } cases[] = {
      {"too early", id, 2000ms, 403},
      {"unknown view", "nope", 6000ms, 404},
      {"watched to its end", id, 5000ms, 200},
      {"the same view again", id, 6000ms, 409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = s.watched(c.id, answered + c.after);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_TRUE(ads::rewardTokenValid(serverKeys().publicKey, reply.body, id)) << "the game checks it";
    }
  }
  EXPECT_EQ(s.start("app").status, 200);
  EXPECT_EQ(s.start("other").status, 403);
  EXPECT_EQ(s.rewarded("").status, 400);
  EXPECT_THROW(AdService({{"p", "d", 5}}, {{"d", "i", "b"}}, "app", ""), std::invalid_argument)
      << "no unsigned rewards";
  EXPECT_THROW(AdService({{"p", "d", 5}}, {{"d", "i", "b"}}, "app", "shared-secret"), std::invalid_argument)
      << "an old shared key is no signing key";
}

// Views are found by id and forgotten oldest first, whatever their number.
TEST(AdViews, KeepAtMostTheirCapForgettingTheOldestFirst) {
  adserver::MemoryViews views;
  const auto t0 = AdService::Clock::now();
  // The bound is inclusive, so one view more than the cap is opened, v0 up to v followed by the
  // cap itself. The last one pushes out v0 and leaves v1 as the oldest.
  for (std::size_t i = 0; i <= AdService::kMaxOpenViews; ++i) views.opened("v" + std::to_string(i), 1, t0);
  EXPECT_EQ(views.size(), AdService::kMaxOpenViews);
  // Two seconds is past the one-second length of these views, so v1 can be paid and v0 is turned
  // down for being forgotten, not for being early.
  const auto later = t0 + 2s;
  EXPECT_EQ(views.watched("v0", later), adserver::ViewRecord::Outcome::Unknown) << "the oldest went";
  EXPECT_EQ(views.watched("v1", later), adserver::ViewRecord::Outcome::Rewarded);
  EXPECT_EQ(views.watched("v1", later), adserver::ViewRecord::Outcome::RewardedAlready);
  // Opening a view is also what drops the expired ones: no other call comes between this and the
  // size check. The paid v1 goes with the rest, so only "late" is left.
  views.opened("late", 1, t0 + AdService::kViewLifetime + 1s);  // lifetime over for all the others
  EXPECT_EQ(views.size(), 1u);
}

namespace {

/// vantorel-ads on a house list of one 0.3 s video; its base address, or "".
std::string startAds(testsupport::ChildProcess& server, const std::filesystem::path& dir,
                     const std::vector<std::string>& extra = {}) {
  testing_support::writeFile(dir / "ads/house.json", R"({
    "rewarded": [{"picture": "ads/p", "description": "Watch", "seconds": 0.3}],
    "native": [{"description": "Banner", "icon": "ads/i", "banner": "ads/b"}]})");
  // The key file ends in a newline, as a text file would; the tokens checked later show that the
  // server reads the key correctly with it.
  testing_support::writeFile(dir / "key", serverKeys().secretKey + "\n");
  // Port 0 lets the system pick a free port, so several servers can run side by side. The port
  // really taken is read from the "listening on" log line below.
  std::vector<std::string> argv{testsupport::builtBinary("src/adserver/vantorel-ads"),
                                "--listen",
                                "127.0.0.1:0",
                                "--assets",
                                dir.string(),
                                "--reward-key-file",
                                (dir / "key").string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  server.start(argv, true);
  // If the line does not come within 10 seconds the result is an empty string, which callers must
  // check before they use the address.
  const auto line = server.waitForLine("listening on", 10s);
  return line ? "127.0.0.1:" + std::to_string(testsupport::portInLogLine(*line)) : "";
}

int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

}  // namespace

// With --redis, advert servers share which views were paid: a view answered
// by one and paid at another is refused everywhere after.
TEST(AdServerRedis, SeveralServersPayAViewOnce) {
  // Locals are destroyed in reverse order, so both server processes go before the directory and
  // the Redis server they use.
  testsupport::RedisServer redis;
  testing_support::TempDir dir;
  testsupport::ChildProcess one, two;
  const std::string a = startAds(one, dir.path(), {"--redis", redis.address()});
  // Both servers get the same directory, and so the same key and advert list. A token signed by
  // either one passes the check with the same public key.
  const std::string b = startAds(two, dir.path(), {"--redis", redis.address()});
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  httplib::Client toA("127.0.0.1", portOf(a)), toB("127.0.0.1", portOf(b));
  for (auto* c : {&toA, &toB}) c->set_read_timeout(3, 0);
  const auto answer = toA.Get("/rewarded?zone=r");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  const std::string id = nlohmann::json::parse(answer->body).at("respid").get<std::string>();
  // The view was opened at the first server, yet the second answers 403 and not 404: it knows the
  // view through Redis and only finds it too young. This request has to arrive within the 0.3 s of
  // the video.
  EXPECT_EQ(toB.Post("/watched", id, "text/plain")->status, 403) << "too early, at either server";
  // 400 ms takes the view past its 0.3 s, so the next request can be paid.
  std::this_thread::sleep_for(400ms);
  const auto paid = toB.Post("/watched", id, "text/plain");
  ASSERT_EQ(paid->status, 200);
  EXPECT_TRUE(ads::rewardTokenValid(serverKeys().publicKey, paid->body, id));
  EXPECT_EQ(toA.Post("/watched", id, "text/plain")->status, 409) << "paid at the other server already";
  EXPECT_EQ(toB.Post("/watched", id, "text/plain")->status, 409);
  // An id that no server gave out gets 404, which keeps it apart from the 409 of a view already
  // paid.
  EXPECT_EQ(toA.Post("/watched", "0123456789abcdef01234567", "text/plain")->status, 404);
  // Redis away: views cannot be paid, and the server says so instead of paying blind.
  redis.stop();
  EXPECT_EQ(toA.Get("/rewarded?zone=r")->status, 503);
}

// Silent and half-sent connections hold nothing: a player's request is answered meanwhile.
TEST(AdServerHttp, AnswersWhileManyConnectionsAreSilentOrHalfSent) {
  testing_support::TempDir dir;
  testsupport::ChildProcess server;
  const std::string address = startAds(server, dir.path());
  ASSERT_FALSE(address.empty());
  std::vector<int> held;
  // Of the 150 connections, the 50 with i divisible by 3 send nothing and the other 100 send half
  // a request. All stay open until the player has been answered; closing them sooner would take
  // the load off the server.
  for (int i = 0; i < 150; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(portOf(address)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    if (i % 3 != 0) {  // two in three send half a request and stop there
      // The header promises 24 bytes of body and only 4 follow, so the server is left waiting for
      // 20 more.
      const std::string half = "POST /watched HTTP/1.1\r\nHost: x\r\nContent-Length: 24\r\n\r\n0123";
      // MSG_NOSIGNAL makes a send to a closed connection return an error, which the assertion
      // reports, instead of raising SIGPIPE and ending the test process.
      ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    }
    held.push_back(fd);
  }
  httplib::Client player("127.0.0.1", portOf(address));
  player.set_read_timeout(2, 0);  // the old server made every request wait 4 s behind 16 silent connections
  const auto start = std::chrono::steady_clock::now();
  const auto r = player.Get("/rewarded?zone=r");
  ASSERT_TRUE(r) << "no answer within 2 s";
  EXPECT_EQ(r->status, 200);
  // The time is only recorded with the test result; the limit that can fail the test is the
  // client's read timeout of 2 s.
  RecordProperty(
      "answer_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
  for (int fd : held) ::close(fd);
}

// The game's HTTP adapter against the server: start, a video watched to its
// end with a token the game accepts, a replay refused, and a native banner.
TEST(AdServerHttp, TheGamesAdapterEarnsOneCheckedReward) {
  testing_support::TempDir dir;
  testing_support::writeFile(dir.path() / "ads/house.json", R"({
    "rewarded": [{"picture": "ads/p", "description": "Watch", "seconds": 0.3}],
    "native": [{"description": "Banner", "icon": "ads/i", "banner": "ads/b"}]})");
  testing_support::writeFile(dir.path() / "key", serverKeys().secretKey + "\n");
  testsupport::ChildProcess server;
  server.start({testsupport::builtBinary("src/adserver/vantorel-ads"), "--listen", "127.0.0.1:0", "--assets",
                dir.path().string(), "--reward-key-file", (dir.path() / "key").string(), "--app-key", "app"},
               true);
  const auto published = server.waitForLine("reward public key: ", 10s);
  ASSERT_TRUE(published) << "the advert server did not start";
  // The server was given only the secret key file, so finding the matching public key in its log
  // shows that it read the file and derived the right pair.
  EXPECT_NE(published->find(serverKeys().publicKey), std::string::npos) << *published;
  auto line = server.waitForLine("listening on", 10s);
  ASSERT_TRUE(line) << "the advert server did not start";
  const std::string base = "http://127.0.0.1:" + std::to_string(testsupport::portInLogLine(*line));
  auto network = platform::makeHttpAdNetwork({.server = base, .connectTimeoutMs = 2000, .totalTimeoutMs = 5000});

  std::atomic<bool> started{false};
  // The failure callback does nothing, so a failed start shows up as the wait below running out.
  network->initialise(
      "app", [&] { started = true; }, [](const ads::AdError&) {});
  testing_support::waitUntil([&] { return started.load(); }, "the advert network to start");

  std::mutex m;
  std::string id, token, error;
  std::atomic<bool> answered{false}, closed{false};
  // Either callback sets answered, so a refusal ends the wait at once and its message is reported
  // by the assertion that follows.
  network->requestRewardedVideo(
      "zone",
      [&](const std::string& r) {
        std::lock_guard lock(m);
        id = r;
        answered = true;
      },
      [&](const ads::AdError& e) {
        std::lock_guard lock(m);
        error = e.message;
        answered = true;
      });
  testing_support::waitUntil([&] { return answered.load(); }, "the rewarded answer");
  ASSERT_TRUE(error.empty()) << error;
  network->showRewardedVideo(id, {.opened = [] {},
                                  .rewarded =
                                      [&](const std::string& t) {
                                        std::lock_guard lock(m);
                                        token = t;
                                      },
                                  .closed = [&] { closed = true; },
                                  .error = [](const ads::AdError&) {}});
  // The sleep starts only once the video is on screen. It lasts 400 ms against a video of 0.3 s;
  // reporting the end sooner would make the server refuse the reward as too early.
  testing_support::waitUntil([&] { return network->playing().has_value(); }, "the video to play");
  std::this_thread::sleep_for(400ms);  // the player watches it to its end
  network->videoWatched();
  testing_support::waitUntil([&] { return closed.load(); }, "the video to close");
  {
    // The lock is confined to this block because the banner callback below takes the same mutex;
    // still holding it there would block the callback while the test waits for it.
    std::lock_guard lock(m);
    EXPECT_TRUE(ads::rewardTokenValid(serverKeys().publicKey, token, id)) << token;
  }

  std::atomic<bool> opened{false};
  std::string banner;
  network->requestNativeBanner(
      "zone-n",
      [&](const std::string& r) {
        // The banner is opened from inside the answer's own callback, so the adapter has to accept
        // a new call while it is delivering an answer.
        network->showNativeBanner(
            r,
            [&](const ads::NativeAd& ad) {
              std::lock_guard lock(m);
              banner = ad.bannerTexture;
              opened = true;
            },
            [](const ads::AdError&) {});
      },
      [](const ads::AdError&) {});
  testing_support::waitUntil([&] { return opened.load(); }, "the banner to open");
  std::lock_guard lock(m);
  EXPECT_EQ(banner, "ads/b");
  server.stop(SIGTERM, 5s);
}

// What the advert server answers is refused by the adapter, by name, when the
// game cannot use it: nothing half-read reaches the advert components.
TEST(AdServerHttp, AnAnswerTheGameCannotUseIsRefusedWithANamedMessage) {
  testsupport::FakeRoomService server;
  auto network =
      platform::makeHttpAdNetwork({.server = server.url(), .connectTimeoutMs = 2000, .totalTimeoutMs = 5000});
  // The outcome of one request: the response id, or the error's message.
  auto ask = [&](bool banner) {
    std::mutex m;
    std::string got;
    std::atomic<bool> done{false};
    auto answered = [&](const std::string& id) {
      std::lock_guard lock(m);
      got = "id " + id;
      done = true;
    };
    auto failed = [&](const ads::AdError& e) {
      std::lock_guard lock(m);
      got = e.message;
      done = true;
    };
    if (banner)
      network->requestNativeBanner("zone", answered, failed);
    else
      network->requestRewardedVideo("zone", answered, failed);
    testing_support::waitUntil([&] { return done.load(); }, "the advert server's answer");
    std::lock_guard lock(m);
    return got;
  };
  struct Case {
    bool banner;
    testsupport::FakeAnswer answer;
    const char* outcome;
  };
  // The cases point into these two strings through c_str(), so the strings have to outlive the
  // table.
  const std::string video = "The advert server sent an advert the game cannot read";
  const std::string native = "The advert server sent a banner the game cannot read";
  // Each refused answer differs from a usable one in one respect: a missing, empty or mistyped
  // field, or a length out of range, such as 0 or 1000 seconds. The large body is 71680 spaces
  // before valid JSON, so only its size, above 65536 bytes, can be the reason. The 500 carries a
  // good body, so the status alone must refuse it. The "id" rows show that fields such as the
  // picture may be absent.
  const Case cases[] = {
      {false, {200, "not json"}, video.c_str()},
      {false, {200, "[]"}, video.c_str()},
      {false, {200, R"({"seconds": 5})"}, video.c_str()},
      {false, {200, R"({"respid": ""})"}, video.c_str()},
      {false, {200, R"({"respid": 7})"}, video.c_str()},
      {false, {200, R"({"respid": "r", "seconds": 0})"}, video.c_str()},
      {false, {200, R"({"respid": "r", "seconds": 1000})"}, video.c_str()},
      {false, {200, R"({"respid": "r", "seconds": "5"})"}, video.c_str()},
      {false, {200, R"({"respid": "r", "picture": 3})"}, video.c_str()},
      {false, {200, std::string(70 * 1024, ' ') + R"({"respid": "r"})"}, "answer is larger than 64 KiB"},
      {false, {500, R"({"respid": "r"})"}, "No advert (the advert server answered 500)"},
      {false, {200, R"({"respid": "r", "seconds": 2})"}, "id r"},
      {true, {200, "{"}, native.c_str()},
      {true, {200, R"({"respid": ""})"}, native.c_str()},
      {true, {200, R"({"respid": "b", "icon": false})"}, native.c_str()},
      {true, {200, R"({"respid": "b", "icon": "ads/i"})"}, "id b"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 60 characters because one of the bodies is over 70 KiB long.
    SCOPED_TRACE(c.answer.body.substr(0, 60));
    // The answer has to be in place before ask() sends the request, on the path that matches the
    // kind of advert.
    server.answer(c.banner ? "/native" : "/rewarded", c.answer);
    const std::string got = ask(c.banner);
    EXPECT_NE(got.find(c.outcome), std::string::npos) << got;
  }
}

TEST(AdServerHttp, AnUnreachableServerFailsTheStartWithAReadableMessage) {
  const int port = testsupport::freeLoopbackPort();  // nothing listens there
  auto network = platform::makeHttpAdNetwork(
      {.server = "http://127.0.0.1:" + std::to_string(port), .connectTimeoutMs = 500, .totalTimeoutMs = 1000});
  std::mutex m;
  std::string why;
  std::atomic<bool> done{false};
  // The success callback is left empty: a start that wrongly succeeded would never set done, and
  // the wait would run out.
  network->initialise(
      "app", [] {},
      [&](const ads::AdError& e) {
        std::lock_guard lock(m);
        why = e.message;
        done = true;
      });
  testing_support::waitUntil([&] { return done.load(); }, "the failed start");
  std::lock_guard lock(m);
  EXPECT_NE(why.find("Cannot reach the advert server"), std::string::npos) << why;
}

}  // namespace
