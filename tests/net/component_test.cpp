// The bridge as an engine component: its pump runs on demand between frames
// and while the game is paused, and sleeps while there is nothing to do.
#include <gtest/gtest.h>

#include <future>

#include "engine/engine.h"
#include "net/socket_bridge.h"
#include "platform/socket_asio.h"

namespace {

using net::SocketBridge;
using namespace std::chrono_literals;

TEST(Class1Component, PumpsOnDemandBetweenLongFramesWhilePausedAndSleepsWhenIdle) {
  auto plugin = platform::makeAsioSocketPlugin();
  engine::EngineOptions options;
  options.targetFrameRate = 10;  // long frames: the pump must run between them
  engine::Engine eng(options);
  const auto bridge = net::bridgeOf(eng);
  bridge->usePlugin(plugin.get());
  auto& holder = eng.scene().createObject("SocketBridge");
  holder.addComponent<SocketBridge>();
  EXPECT_TRUE(holder.keptAlive());
  eng.time().timeScale = 0;  // paused

  // Off the main thread, 20 calls in a row; each needs one pump.
  auto worker = std::async(std::launch::async, [bridge] {
    bool all = true;
    for (int i = 0; i < 20; ++i) all = !bridge->create("127.0.0.1", 70000) && all;  // bad port: false
    return all;
  });
  const auto start = std::chrono::steady_clock::now();
  eng.runUntil([&] { return worker.wait_for(0s) == std::future_status::ready; }, 5.0);
  ASSERT_EQ(worker.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(worker.get());
  // At 10 frames per second, 20 calls answered once per frame would take 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  // Nothing queued: the loop sleeps through its frames instead of pumping
  // every millisecond (which would be some 500 pumps in these 5 frames).
  const auto before = bridge->pumps();
  eng.runFrames(5);
  EXPECT_LT(bridge->pumps() - before, 60u);
  bridge->usePlugin(nullptr);
}

}  // namespace
