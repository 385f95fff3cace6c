#pragma once
// What both advert adapters share: the thread their callbacks run on, in
// order, and the one rewarded video on screen. Internal to platform/.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "ads/ad_network.h"

namespace platform::detail {

#ifdef __EMSCRIPTEN__
/// The web build has no threads: jobs run one after another on later turns of
/// the browser's event loop, never inside run(), as an advert SDK's callbacks
/// do there. stop() (or the destructor) drops the jobs not yet run.
class CallbackWorker {
 public:
  CallbackWorker() = default;
  ~CallbackWorker() { stop(); }
  CallbackWorker(const CallbackWorker&) = delete;
  CallbackWorker& operator=(const CallbackWorker&) = delete;

  void run(std::function<void()> job) {
    if (queue_->stopping) return;
    queue_->jobs.push_back(std::move(job));
    auto* held = new std::shared_ptr<Queue>(queue_);
    emscripten_async_call(&CallbackWorker::turn, held, 0);
  }
  void stop() {
    queue_->stopping = true;
    queue_->jobs.clear();
  }

 private:
  struct Queue {
    bool stopping = false;
    std::deque<std::function<void()>> jobs;
  };
  static void turn(void* arg) {
    std::unique_ptr<std::shared_ptr<Queue>> held(static_cast<std::shared_ptr<Queue>*>(arg));
    Queue& q = **held;
    if (q.stopping || q.jobs.empty()) return;
    auto job = std::move(q.jobs.front());
    q.jobs.pop_front();
    job();
  }
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};
#else
/// Runs jobs one after another on a thread of its own; stop() (or the
/// destructor) finishes the job that runs, drops the rest and joins.
class CallbackWorker {
 public:
  CallbackWorker() : thread_([this] { loop(); }) {}
  ~CallbackWorker() { stop(); }
  CallbackWorker(const CallbackWorker&) = delete;
  CallbackWorker& operator=(const CallbackWorker&) = delete;

  void run(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      jobs_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is built
};
#endif

/// The base of both adapters: the video on screen and its callbacks.
class AdNetworkBase : public ads::AdNetwork {
 public:
  [[nodiscard]] std::optional<ads::VideoOnScreen> playing() const override {
    std::lock_guard lock(videoMutex_);
    if (!current_) return std::nullopt;
    return current_->video;
  }
  void videoWatched() override {
    auto done = take();
    if (!done) return;
    worker_.run([this, done = std::move(*done)] { watched(done.video, done.callbacks); });
  }
  // Each answer plays once.
  void showRewardedVideo(const std::string& responseId, ShowCallbacks callbacks) override {
    std::optional<ads::VideoOnScreen> video;
    {
      std::lock_guard lock(answersMutex_);
      if (auto it = answered_.find(responseId); it != answered_.end()) {
        video = it->second;
        answered_.erase(it);
      }
    }
    worker_.run([this, video, callbacks = std::move(callbacks)]() mutable {
      if (!video) {
        if (callbacks.error) callbacks.error(ads::AdError{"This advert is no longer available"});
        return;
      }
      startVideo(*video, std::move(callbacks));
    });
  }
  void showNativeBanner(const std::string& responseId, std::function<void(const ads::NativeAd&)> opened,
                        Failed error) override {
    std::optional<ads::NativeAd> ad;
    {
      std::lock_guard lock(answersMutex_);
      if (auto it = banners_.find(responseId); it != banners_.end()) ad = it->second;
    }
    worker_.run([ad, opened = std::move(opened), error = std::move(error)] {
      if (ad) return opened(*ad);
      error(ads::AdError{"This banner is no longer available"});
    });
  }
  void closeVideo() override {
    auto done = take();
    if (!done) return;
    worker_.run([cb = std::move(done->callbacks)] {
      if (cb.closed) cb.closed();
    });
  }

 protected:
  struct OnScreen {
    ads::VideoOnScreen video;
    ShowCallbacks callbacks;
  };
  /// Puts a video on screen (any thread); an error when one already plays.
  void startVideo(ads::VideoOnScreen video, ShowCallbacks callbacks) {
    {
      std::lock_guard lock(videoMutex_);
      if (!current_) {
        current_ = OnScreen{std::move(video), callbacks};
        callbacks.error = nullptr;
      }
    }
    if (callbacks.error) {
      callbacks.error(ads::AdError{"An advert is already playing"});
      return;
    }
    if (callbacks.opened) callbacks.opened();
  }
  /// Keeps an answer until it is shown (any thread).
  // Answers never shown are not kept for ever: past this many the oldest
  // kept ones go (a long run requests a banner each time a panel opens).
  static constexpr size_t kKeptAnswers = 64;
  void remember(const ads::VideoOnScreen& video) {
    std::lock_guard lock(answersMutex_);
    keep(answered_, answeredOrder_, video.responseId, video);
  }
  void remember(const ads::NativeAd& ad) {
    std::lock_guard lock(answersMutex_);
    keep(banners_, bannerOrder_, ad.responseId, ad);
  }
  /// On the worker: the video was watched to its end; reward and close it.
  virtual void watched(const ads::VideoOnScreen& video, const ShowCallbacks& callbacks) = 0;

  /// A fresh response identifier: letters and digits, not guessable.
  std::string newResponseId(const char* prefix) {
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::lock_guard lock(randomMutex_);
    std::string id = prefix;
    for (int i = 0; i < 16; ++i) id += digits[random_() % 36];
    return id;
  }

  CallbackWorker worker_;

 private:
  template <class T>
  static void keep(std::map<std::string, T>& kept, std::deque<std::string>& order, const std::string& id, const T& v) {
    if (kept.insert_or_assign(id, v).second) order.push_back(id);
    while (order.size() > kKeptAnswers) {
      kept.erase(order.front());
      order.pop_front();
    }
  }
  std::optional<OnScreen> take() {
    std::lock_guard lock(videoMutex_);
    std::optional<OnScreen> out = std::move(current_);
    current_.reset();
    return out;
  }
  std::mutex answersMutex_;
  std::map<std::string, ads::VideoOnScreen> answered_;  // answers not shown yet
  std::map<std::string, ads::NativeAd> banners_;
  std::deque<std::string> answeredOrder_, bannerOrder_;  // oldest first
  mutable std::mutex videoMutex_;
  std::optional<OnScreen> current_;
  std::mutex randomMutex_;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace platform::detail
