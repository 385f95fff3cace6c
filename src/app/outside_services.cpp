#include "app/outside_services.h"

#include <sys/random.h>

#include "ads/ad_network.h"
#include "engine/web.h"
#include "platform/ads_network.h"
#include "platform/front_end.h"

namespace app {

namespace {

// Headless runs have no browser: the address goes to the console.
class ConsoleWebBrowser final : public engine::WebBrowser {
 public:
  explicit ConsoleWebBrowser(engine::Console& console) : console_(console) {}
  bool open(const std::string& url, std::string*) override {
    console_.log("Open URL: " + url);
    return true;
  }

 private:
  engine::Console& console_;
};

// A key known only to this run, for house adverts when no key is set.
std::string keyForThisRun() {
  unsigned char bytes[32];
  std::string key;
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return key;
  static const char* hex = "0123456789abcdef";
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

}  // namespace

void installOutsideServices(engine::Engine& engine, const Settings& settings, const std::filesystem::path& assets,
                            bool windowed) {
  auto config = std::make_shared<ads::AdConfig>();
  config->appKey = settings.adAppKey;
  config->rewardedZone = settings.adRewardedZone;
  config->nativeZone = settings.adNativeZone;
  config->rewardKey = settings.adRewardKey;
  if (settings.adProvider == "server") {
    // Tokens from the server are checked with the key it shares; without one
    // no reward can check out, which the console says.
    if (config->rewardKey.empty())
      engine.console().log("Adverts: ads.reward_key is not set, rewards cannot be checked");
    engine.services().set(platform::makeHttpAdNetwork({.server = settings.adServer,
                                                       .connectTimeoutMs = settings.httpConnectTimeoutMs,
                                                       .totalTimeoutMs = settings.httpTotalTimeoutMs}));
  } else {
    if (config->rewardKey.empty()) config->rewardKey = keyForThisRun();
    engine.services().set(platform::makeHouseAdNetwork({.creatives = assets / "ads" / "house.json",
                                                        .rewardKey = config->rewardKey,
                                                        .videoSeconds = settings.adHouseVideoSeconds}));
  }
  engine.services().set(config);
  if (windowed)
    engine.services().set(platform::makeDesktopWebBrowser());
  else
    engine.services().set<engine::WebBrowser>(std::make_shared<ConsoleWebBrowser>(engine.console()));
}

}  // namespace app
