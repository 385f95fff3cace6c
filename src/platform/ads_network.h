#pragma once
// The advert network adapters. Both call back on a thread of their own, as an
// outside advert SDK does, and play rewarded videos on the game's advert
// player (ads::AdPlayer), which tells them when a video was watched.
//
//  - House adverts: creatives that ship with the game (assets/ads/house.json:
//    pictures, icons and descriptions), no network needed. The default.
//  - An advert server over HTTP (vantorel-ads): creatives and answers come
//    from the server, which signs a reward token for each view it saw to its
//    end; the game checks it with the shared reward key before crediting.
//
// Covered: initialise, rewarded request/show/reward/close, native banner
// request/open/click. Not covered: real video playback (a countdown stands in).

#include <filesystem>
#include <memory>
#include <string>

#include "ads/ad_network.h"

namespace platform {

struct HouseAdOptions {
  std::filesystem::path creatives;  ///< the house advert list (JSON)
  std::string rewardSecretKey;      ///< signs reward tokens (ads/reward_token.h); held in memory only
  double videoSeconds = 0;          ///< > 0: every video lasts this long instead of its own length
  int failingStarts = 0;            ///< the first starts fail (to try the retries)
  /// The UI's language: only the banners written in it are served (a banner's
  /// "language", "en" when it names none); the English ones when none is.
  std::string language = "en";
};

/// House adverts. A list that cannot be read gives a network whose start fails
/// with the reason.
[[nodiscard]] std::shared_ptr<ads::AdNetwork> makeHouseAdNetwork(const HouseAdOptions& options);

struct HttpAdOptions {
  std::string server;  ///< base address, http:// or https://
  int connectTimeoutMs = 2000;
  int totalTimeoutMs = 5000;
};

/// Adverts from an advert server.
[[nodiscard]] std::shared_ptr<ads::AdNetwork> makeHttpAdNetwork(const HttpAdOptions& options);

}  // namespace platform
