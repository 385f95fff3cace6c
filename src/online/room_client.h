#pragma once
// The room service client: joins a numbered room, announces the player's car
// and exchanges car states for eight player slots.
//
// Main thread only. Each operation is a Task that runs until its first HTTP
// wait and resumes on the frame-loop thread when the answer arrives (in this
// component's update, which polls the HTTP client). No failure escapes a task:
// outcomes land in `hasjoined`, `hasinstance`, `i8` and `result`.

#include <array>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "car/car_state.h"
#include "engine/scene_object.h"
#include "online/http_client.h"

namespace online {

using Bytes = std::vector<std::uint8_t>;

/// One request sequence. Started at once; copies share the same sequence.
class Task {
 public:
  struct State {
    bool done = false;
    std::vector<std::coroutine_handle<>> continuations;  // the sequences awaiting this one
  };

  struct promise_type {
    std::shared_ptr<State> state = std::make_shared<State>();
    Task get_return_object() { return Task(state); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct Finish {
        bool await_ready() noexcept { return false; }
#ifdef __EMSCRIPTEN__
        // The web build's program is rewritten to hand the browser its turns
        // (Asyncify), which knows no tail calls: the last one is resumed here too.
        void await_suspend(std::coroutine_handle<promise_type> h) noexcept {
          auto shared = h.promise().state;  // outlives the frame destroyed below
          shared->done = true;
          auto waiting = std::exchange(shared->continuations, {});
          h.destroy();
          for (auto next : waiting) next.resume();
        }
#else
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
          auto shared = h.promise().state;  // outlives the frame destroyed below
          shared->done = true;
          auto waiting = std::exchange(shared->continuations, {});
          h.destroy();
          if (waiting.empty()) return std::noop_coroutine();
          for (std::size_t i = 0; i + 1 < waiting.size(); ++i) waiting[i].resume();
          return waiting.back();
        }
#endif
        void await_resume() noexcept {}
      };
      return Finish{};
    }
    void return_void() {}
    void unhandled_exception() noexcept {}  // operations catch their own failures
    ~promise_type() {
      // Abandoned before finishing (its HTTP client went away): the awaiting
      // sequence can never go on either.
      if (!state->done)
        for (auto next : std::exchange(state->continuations, {})) next.destroy();
    }
  };

  Task() = default;
  /// True when no sequence was started or it has finished.
  [[nodiscard]] bool valid() const { return state_ != nullptr; }
  [[nodiscard]] bool isCompleted() const { return state_ == nullptr || state_->done; }

  bool await_ready() const noexcept { return isCompleted(); }
  void await_suspend(std::coroutine_handle<> awaiting) const { state_->continuations.push_back(awaiting); }
  void await_resume() const noexcept {}

 private:
  explicit Task(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

/// The latest data of one player slot.
struct SlotResult {
  bool nup = false;          ///< a new description arrived; the car is to be rebuilt
  std::optional<Bytes> who;  ///< the slot's car description, as last received
  std::optional<Bytes> bin;  ///< the slot's car state from the last answer
  /// The slot's driver's signals from the last answer; none when its game
  /// sends none, or the service or this exchange carried none.
  std::optional<car::CarSignals> signals;
};

/// A route's race leaderboard as the room service last sent it.
struct Leaderboard {
  struct Line {
    std::int64_t ms = 0;  ///< best time, milliseconds
    std::string name;
  };
  std::string route;
  bool loaded = false;    ///< an answer was read (the rest is from it)
  long long rank = 0;     ///< the player's place, 1 the fastest; 0 without a time there
  std::int64_t ms = 0;    ///< the player's best time when rank > 0
  std::vector<Line> top;  ///< fastest first, the top 100 at most
  std::string problem;    ///< why the last post or read failed, in words; empty after a success
};

/// What the room service takes: a route of letters, digits, '-' and '_'; a
/// name of 1 to 32 bytes without control characters (they would end a header).
[[nodiscard]] bool sendableRoute(const std::string& route);
[[nodiscard]] bool sendableName(const std::string& name);

/// A leaderboard answer ("rank R MS", then "MS NAME" lines, the top 100 at
/// most) read whole; nullopt when its first line is not one the game can read.
[[nodiscard]] std::optional<Leaderboard> parseLeaderboard(const std::string& route, std::string_view body);

/// The seat this player gave up last. Until the service is known to have
/// freed it (it answered the leave), that slot of the room may still show the
/// player's own last car: it is not shown as another player's while it holds
/// the value it had when first seen again.
struct DepartedSeat {
  static constexpr std::int64_t kUnseen = -1;
  bool pending = false;  ///< the service may still hold the seat
  std::int32_t room = 0;
  std::int32_t user = -1;
  std::int64_t value = kUnseen;  ///< the slot's value when first seen after the departure
};

/// The engine service an `RoomClient` made by a scene starts with: the room
/// service's base address (the game's setting) and the HTTP client it talks
/// through. app/ sets it at start-up, before a scene is loaded. The departed
/// seat is shared by the clients of one run, scene after scene.
struct RoomService {
  std::string apiUrl;
  HttpClientFactory makeClient;
  std::shared_ptr<DepartedSeat> departed = std::make_shared<DepartedSeat>();
};

class RoomClient : public engine::Component {
  VANTOREL_COMPONENT(RoomClient, "Api")

 public:
  /// Takes the address and HTTP client from the engine's RoomService when
  /// it is created (a scene's field wins over the service's address).
  RoomClient() = default;
  /// apiUrl: scheme and host of the room service, no trailing slash.
  RoomClient(std::string apiUrl, HttpClientFactory makeClient);
  ~RoomClient() override;

  // Fields, in the game's order.
  Task t;  ///< the request sequence running or last run
  std::string apiUrl;
  std::int32_t roomid = 0;
  std::int32_t user = 0;
  std::int32_t pass = 0;
  /// The live client (nullptr when none, or it is gone). The game's static
  /// `instance`, kept by the engine (RoomClientSlot) so that it never outlives the run.
  [[nodiscard]] static RoomClient* instance(engine::Engine& engine);
  std::unique_ptr<HttpClient> web;
  bool hasjoined = false;
  bool hasinstance = false;
  std::array<std::int32_t, 8> i8{};  ///< per-slot values of the last "/update" answer, sent back with the next
  Bytes lbs;                         ///< the car description last sent to "/who"
  std::array<SlotResult, 8> result;

  /// Makes the HTTP client at the first frame (set before then).
  HttpClientFactory makeClient;

  // What the player is told when joining goes wrong (the menu shows it).
  /// HTTP status of the last answer; 0 when none arrived.
  int lastStatus = 0;
  /// Why the last join or announcement failed, in words; empty after a success.
  std::string problem;
  /// The service no longer knows this player's seat (403 on an exchange: the
  /// seat timed out); the online scene joins again. Cleared by whoever acts on it.
  bool seatLost = false;

  Task room();
  Task who(Bytes description);
  /// One exchange: this car's state (and the driver's signals, when given,
  /// after it) for every slot's. A service that refuses an update with
  /// signals (an older one) gets the plain one at once, and from then on.
  Task update(Bytes state, std::array<std::int32_t, 8> values, std::optional<car::CarSignals> signals = std::nullopt);
  /// The service refused an update with signals: they are not sent again.
  bool signalsRefused = false;
  /// Gives the seat up at once ("/leave"), so the others lose the car now
  /// rather than at the service's player timeout. A service without the route
  /// lets the seat lapse as before; a rejoin then never shows the player's own
  /// car as a remote one (see DepartedSeat).
  Task leave();
  /// Posts a finished race ("/leaderboard"): `ms` on `route` as `name`, with
  /// this player's seat (the service takes times from seated players only).
  /// `timeWasBest` tells whether it became the player's best there.
  Task postTime(std::string route, std::string name, std::int64_t ms);
  /// Reads `route`'s leaderboard with `name`'s own place into `leaderboard`.
  Task readLeaderboard(std::string route, std::string name);
  Leaderboard leaderboard;
  bool timeWasBest = false;
  /// The room's chat ("/chat", with this player's seat): says a line, or
  /// reads the lines after the last one read into chatLines (the last
  /// kChatKept). A refusal (a line too long, too many at once) is in chatProblem.
  Task sayChat(std::string line);
  Task readChat();
  struct ChatLine {
    std::uint32_t number = 0;
    std::int32_t user = -1;
    std::string text;
  };
  static constexpr std::size_t kChatKept = 50;
  std::deque<ChatLine> chatLines;
  std::uint32_t chatSeen = 0;  ///< the number of the last line read
  std::string chatProblem;
  /// Stores the room number in the preference "ROOM", durably.
  void SETROOM(std::int32_t r);

  void describe(engine::Fields& f) override;
  void awake() override;
  void start() override;
  void update() override;
  void onDestroy() override;

 private:
  void setHeaders(bool withPlayer);
  void hideOwnDepartedCar();

  std::shared_ptr<DepartedSeat> departed_ = std::make_shared<DepartedSeat>();
  bool chatFromStart_ = false;  // a new seat: the next chat read takes the room's lines afresh
};

}  // namespace online
