#include "app/outside_services.h"

#include "ads/ad_network.h"
#include "ads/reward_token.h"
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

}  // namespace

void installOutsideServices(engine::Engine& engine, const Settings& settings, const std::filesystem::path& assets,
                            bool windowed) {
  auto config = std::make_shared<ads::AdConfig>();
  config->appKey = settings.adAppKey;
  config->rewardedZone = settings.adRewardedZone;
  config->nativeZone = settings.adNativeZone;
  if (settings.adProvider == "server") {
    // Tokens from the server are checked with its public key; without one no
    // reward can check out, which the console says.
    config->rewardPublicKey = settings.adRewardPublicKey;
    if (config->rewardPublicKey.empty())
      engine.console().log("Adverts: ads.reward_public_key is not set, rewards cannot be checked");
    engine.services().set(platform::makeHttpAdNetwork({.server = settings.adServer,
                                                       .connectTimeoutMs = settings.httpConnectTimeoutMs,
                                                       .totalTimeoutMs = settings.httpTotalTimeoutMs}));
  } else {
    // House adverts sign with a key pair made for this run; only its public
    // half is what the rewarded video checks with.
    const ads::RewardKeys keys = ads::newRewardKeys();
    config->rewardPublicKey = keys.publicKey;
    engine.services().set(platform::makeHouseAdNetwork({.creatives = assets / "ads" / "house.json",
                                                        .rewardSecretKey = keys.secretKey,
                                                        .videoSeconds = settings.adHouseVideoSeconds,
                                                        .language = settings.uiLanguage}));
  }
  engine.services().set(config);
  if (windowed)
    engine.services().set(platform::makeDesktopWebBrowser());
  else
    engine.services().set<engine::WebBrowser>(std::make_shared<ConsoleWebBrowser>(engine.console()));
}

}  // namespace app
