#pragma once
// The advert network as the game sees it: start with an application key,
// rewarded videos, native banners and click reports. What stands behind it is
// an adapter (the house adverts that ship with the game, or an advert server
// over HTTP); the app puts one into the engine's services.
//
// Threads: calls are made on the main thread. Every callback may arrive on a
// thread of the network's own, so a callback only hands its result over (into
// a locked table or the engine's mailbox) and never touches the scene.

#include <functional>
#include <optional>
#include <string>

namespace ads {

/// An advert error: what went wrong, readable by a player.
struct AdError {
  std::string message;
};

/// A native banner once the network has opened it. The images are texture
/// names of the game's renderer.
struct NativeAd {
  std::string responseId;
  std::string description;  ///< may be Persian (right to left) or Latin
  std::string iconTexture;
  std::string bannerTexture;  ///< landscape banner picture
};

/// A rewarded video on screen, for the game's advert player to draw.
struct VideoOnScreen {
  std::string responseId;
  std::string description;
  std::string pictureTexture;
  double seconds = 5;  ///< length of the video; the reward comes at its end
};

class AdNetwork {
 public:
  virtual ~AdNetwork() = default;

  using Failed = std::function<void(const AdError&)>;
  using Answered = std::function<void(const std::string& responseId)>;

  /// Starts the network; exactly one of ok or failed follows each call.
  virtual void initialise(const std::string& appKey, std::function<void()> ok, Failed failed) = 0;

  virtual void requestRewardedVideo(const std::string& zoneId, Answered response, Failed error) = 0;

  struct ShowCallbacks {
    std::function<void()> opened;
    /// Once, when the video has earned its reward: a signed reward token that
    /// the game checks before it credits anything.
    std::function<void(const std::string& token)> rewarded;
    std::function<void()> closed;
    Failed error;
  };
  virtual void showRewardedVideo(const std::string& responseId, ShowCallbacks callbacks) = 0;

  virtual void requestNativeBanner(const std::string& zoneId, Answered response, Failed error) = 0;
  virtual void showNativeBanner(const std::string& responseId, std::function<void(const NativeAd&)> opened,
                                Failed error) = 0;
  virtual void reportNativeClick(const NativeAd& ad) = 0;

  /// The video being played, if any (main thread).
  [[nodiscard]] virtual std::optional<VideoOnScreen> playing() const = 0;
  /// The player watched the video on screen to its end (main thread): the
  /// network rewards and closes it.
  virtual void videoWatched() = 0;
  /// The player closed the video on screen before its end: closed, no reward.
  virtual void closeVideo() = 0;
};

/// The advert settings components read: zones, the application key and the
/// public key that reward tokens are checked with (ads/reward_token.h).
struct AdConfig {
  std::string appKey;
  std::string rewardedZone;
  std::string nativeZone;
  std::string rewardPublicKey;
};

}  // namespace ads
