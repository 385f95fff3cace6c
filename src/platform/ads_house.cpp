// House adverts: the game's own creatives, served without a network.
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "ads/reward_token.h"
#include "platform/ads_common.h"
#include "platform/ads_network.h"

namespace platform {

namespace {

// Serves rewarded videos and banners from a JSON list that is read once, in the constructor, so
// later requests touch no file. Each request is a job on the base class's worker: it copies the
// next creative in turn, gives the copy a fresh response id, remembers it in the base and hands
// the id to the caller, who shows the advert by that id. Once a video has been watched, the base
// calls watched() on the same worker to pay the reward. A failed read is kept as text and comes
// out in initialise().
struct Creatives {
  std::vector<ads::VideoOnScreen> videos;
  std::vector<ads::NativeAd> banners;
};

// Reads the advert list, keeping the banners in the language asked for (the
// English ones when there are none in it); empty lists and a reason when it
// cannot.
Creatives readCreatives(const std::filesystem::path& file, const std::string& language, std::string& error) {
  Creatives out;
  try {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    const nlohmann::json doc = nlohmann::json::parse(in);
    for (const auto& v : doc.at("rewarded")) {
      ads::VideoOnScreen video;
      video.description = v.at("description").get<std::string>();
      video.pictureTexture = v.at("picture").get<std::string>();
      video.seconds = v.value("seconds", 5.0);
      // Zero is refused and 120 accepted. The throw ends in the catch below, so one bad entry
      // rejects the whole list.
      if (!(video.seconds > 0 && video.seconds <= 120)) throw std::runtime_error("a video's seconds must be 0..120");
      out.videos.push_back(std::move(video));
    }
    std::map<std::string, std::vector<ads::NativeAd>> byLanguage;
    for (const auto& b : doc.at("native")) {
      ads::NativeAd ad;
      ad.description = b.at("description").get<std::string>();
      ad.iconTexture = b.at("icon").get<std::string>();
      ad.bannerTexture = b.at("banner").get<std::string>();
      byLanguage[b.value("language", std::string("en"))].push_back(std::move(ad));
    }
    auto it = byLanguage.find(language);
    if (it == byLanguage.end()) it = byLanguage.find("en");
    if (it != byLanguage.end()) out.banners = std::move(it->second);
    // Both kinds must be present: a list with videos but no banner in the chosen language or
    // English is refused too.
    if (out.videos.empty() || out.banners.empty()) throw std::runtime_error("no house adverts in " + file.string());
  } catch (const std::exception& e) {
    error = e.what();
    // A fresh empty value, since out may already hold videos read before the failure.
    return {};
  }
  return out;
}

class HouseAdNetwork final : public detail::AdNetworkBase {
 public:
  explicit HouseAdNetwork(const HouseAdOptions& o)
      : options_(o), creatives_(readCreatives(o.creatives, o.language, listError_)) {}
  // Stops the worker before this class's members go: its jobs use them and call the virtual
  // watched(), and the base would stop it only afterwards.
  ~HouseAdNetwork() override { worker_.stop(); }

  void initialise(const std::string&, std::function<void()> ok, Failed failed) override {
    worker_.run([this, ok = std::move(ok), failed = std::move(failed)] {
      if (!listError_.empty()) return failed(ads::AdError{"Adverts are not available: " + listError_});
      // With failingStarts = 2 the first two calls fail and the third succeeds; a list error is
      // reported first and uses up none of them.
      if (startsLeftToFail_ > 0) {
        --startsLeftToFail_;
        return failed(ads::AdError{"The advert network did not answer"});
      }
      ok();
    });
  }

  void requestRewardedVideo(const std::string&, Answered response, Failed error) override {
    worker_.run([this, response = std::move(response), error = std::move(error)] {
      if (creatives_.videos.empty()) return error(ads::AdError{"No advert to show right now"});
      // Taken in rotation: three videos give 0, 1, 2, 0 and so on. The empty check above keeps the
      // modulo from dividing by zero.
      ads::VideoOnScreen video = creatives_.videos[next_++ % creatives_.videos.size()];
      if (options_.videoSeconds > 0) video.seconds = options_.videoSeconds;
      video.responseId = newResponseId("house-v-");
      // Remembered before the caller hears the id, because response may show the video at once and
      // the base looks the id up there.
      remember(video);
      response(video.responseId);
    });
  }

  void requestNativeBanner(const std::string&, Answered response, Failed error) override {
    worker_.run([this, response = std::move(response), error = std::move(error)] {
      if (creatives_.banners.empty()) return error(ads::AdError{"No banner to show right now"});
      ads::NativeAd ad = creatives_.banners[nextBanner_++ % creatives_.banners.size()];
      ad.responseId = newResponseId("house-n-");
      remember(ad);
      response(ad.responseId);
    });
  }

  void reportNativeClick(const ads::NativeAd&) override {}

 protected:
  void watched(const ads::VideoOnScreen& video, const ShowCallbacks& callbacks) override {
    if (callbacks.rewarded) callbacks.rewarded(ads::signReward(options_.rewardSecretKey, video.responseId));
    if (callbacks.closed) callbacks.closed();
  }

 private:
  HouseAdOptions options_;
  // Must stay declared before creatives_, whose initialiser writes the error into it.
  std::string listError_;
  Creatives creatives_;
  int startsLeftToFail_ = options_.failingStarts;  // worker thread only
  size_t next_ = 0, nextBanner_ = 0;               // worker thread only
};

}  // namespace

std::shared_ptr<ads::AdNetwork> makeHouseAdNetwork(const HouseAdOptions& options) {
  return std::make_shared<HouseAdNetwork>(options);
}

}  // namespace platform
