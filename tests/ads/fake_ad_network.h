#pragma once
// An advert network for tests: it records what the game asks and answers
// when the test says so, from a thread of its own as a real network does.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ads/ad_network.h"
#include "support/bounded_thread.h"

class FakeAdNetwork : public ads::AdNetwork {
 public:
  // What the game asked, in order ("initialise", "request", "show", ...).
  std::vector<std::string> calls;
  std::function<void()> startOk;
  Failed startFailed;
  Answered rewardedAnswer;
  Failed rewardedError;
  ShowCallbacks show;
  std::string shownId;
  Answered nativeAnswer;
  std::function<void(const ads::NativeAd&)> nativeOpened;
  Failed nativeOpenError;
  int clicks = 0;

  /// Runs fn on another thread and waits for it (callbacks come from there).
  static void fromOtherThread(std::function<void()> fn) {
    testing_support::BoundedThread t(std::move(fn), "a fake advert callback");
    t.join();
  }

  void initialise(const std::string& key, std::function<void()> ok, Failed failed) override {
    calls.push_back("initialise " + key);
    startOk = std::move(ok);
    startFailed = std::move(failed);
  }
  void requestRewardedVideo(const std::string& zone, Answered response, Failed error) override {
    calls.push_back("request " + zone);
    rewardedAnswer = std::move(response);
    rewardedError = std::move(error);
  }
  void showRewardedVideo(const std::string& responseId, ShowCallbacks callbacks) override {
    calls.push_back("show " + responseId);
    shownId = responseId;
    show = std::move(callbacks);
  }
  void requestNativeBanner(const std::string& zone, Answered response, Failed) override {
    calls.push_back("native " + zone);
    nativeAnswer = std::move(response);
  }
  void showNativeBanner(const std::string& responseId, std::function<void(const ads::NativeAd&)> opened,
                        Failed error) override {
    calls.push_back("open " + responseId);
    nativeOpened = std::move(opened);
    nativeOpenError = std::move(error);
  }
  void reportNativeClick(const ads::NativeAd&) override { ++clicks; }
  [[nodiscard]] std::optional<ads::VideoOnScreen> playing() const override { return std::nullopt; }
  void videoWatched() override {}
  void closeVideo() override {}
};
