// Adverts from an advert server (vantorel-ads) over HTTP. Every request runs
// on the adapter's own thread with libcurl's blocking interface, bounded by
// the connect and total timeouts; answers are capped at 64 KiB.
//
// The server's routes (all answers are plain text or JSON):
//   POST /start             body: application key          -> 200 "ok"
//   GET  /rewarded?zone=Z   -> 200 {"respid","picture","description","seconds"}; 204 no fill
//   POST /watched           body: response id              -> 200 reward token; 409 seen already
//   GET  /native?zone=Z     -> 200 {"respid","description","icon","banner"}; 204 no fill
//   POST /click             body: response id              -> 200
#include <curl/curl.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/ads_common.h"
#include "platform/ads_network.h"

namespace platform {

namespace {

// Turns advert requests and reports into blocking HTTP calls made by jobs on the base class's
// worker, so the game's threads do not wait for the network. call() does one transfer and fills an
// Answer; the jobs branch on its status, and explain() words the failures for the error callback.
// Adverts that parse are remembered in the base under the server's response id, which later serves
// to show them and to report a view or a click. One curl handle is enough for all of this because
// jobs run one at a time.
constexpr size_t kMaxAnswer = 64 * 1024;

// An oversized answer also has status 0, because refusing its data makes the whole transfer fail.
struct Answer {
  long status = 0;  // 0: no answer
  std::string body;
  std::string failure;     // why there was no answer
  bool oversized = false;  // the server sent more than kMaxAnswer: refused
};

// libcurl hands over the body in pieces, so the cap is checked against the running total: 60 KiB
// held plus a 5 KiB piece is refused, while exactly 64 KiB still fits.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Answer*>(user);
  if (a->body.size() + size * count > kMaxAnswer) {
    a->oversized = true;
    // Returning fewer bytes than were offered makes libcurl abort the transfer with a write error.
    return 0;
  }
  a->body.append(data, size * count);
  return size * count;
}

// Percent-encodes a query value byte by byte, so a zone id cannot break the URL: "a b&c" becomes
// "a%20b%26c", and a UTF-8 letter becomes one group for each of its bytes.
std::string escape(const std::string& s) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  // Unsigned, because a negative char would be invalid for isalnum and would index hex out of
  // bounds.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class HttpAdNetwork final : public detail::AdNetworkBase {
 public:
  explicit HttpAdNetwork(const HttpAdOptions& o) : options_(o) {
    static std::once_flag once;
    // The global set-up runs once per process, however many adapters are made, and before the
    // first handle is created.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    easy_ = curl_easy_init();
  }
  ~HttpAdNetwork() override {
    // Joins the worker first, so no job can still be using the handle when it is freed or the
    // options when they go.
    worker_.stop();
    if (easy_) curl_easy_cleanup(easy_);
  }

  void initialise(const std::string& appKey, std::function<void()> ok, Failed failed) override {
    worker_.run([this, appKey, ok = std::move(ok), failed = std::move(failed)] {
      Answer a = call("/start", &appKey);
      if (a.status == 200) return ok();
      failed(ads::AdError{explain(a, "The advert network did not start")});
    });
  }

  void requestRewardedVideo(const std::string& zoneId, Answered response, Failed error) override {
    worker_.run([this, zoneId, response = std::move(response), error = std::move(error)] {
      Answer a = call("/rewarded?zone=" + escape(zoneId), nullptr);
      // No fill is a normal answer, so it gets a plain message without the status code.
      if (a.status == 204) return error(ads::AdError{"No advert to show right now"});
      if (a.status != 200) return error(ads::AdError{explain(a, "No advert")});
      try {
        const auto doc = nlohmann::json::parse(a.body);
        ads::VideoOnScreen video;
        video.responseId = doc.at("respid").get<std::string>();
        // A missing field takes the default, but one of the wrong type throws and is reported as
        // unreadable; only respid is required.
        video.pictureTexture = doc.value("picture", "");
        video.description = doc.value("description", "");
        video.seconds = doc.value("seconds", 5.0);
        if (video.responseId.empty() || !(video.seconds > 0 && video.seconds <= 120))
          throw std::runtime_error("bad advert");
        // Stored before response runs, since the caller may ask to show this id straight away.
        remember(video);
        response(video.responseId);
      } catch (const std::exception&) {
        error(ads::AdError{"The advert server sent an advert the game cannot read"});
      }
    });
  }

  void requestNativeBanner(const std::string& zoneId, Answered response, Failed error) override {
    worker_.run([this, zoneId, response = std::move(response), error = std::move(error)] {
      Answer a = call("/native?zone=" + escape(zoneId), nullptr);
      if (a.status != 200) return error(ads::AdError{explain(a, "No banner")});
      try {
        const auto doc = nlohmann::json::parse(a.body);
        ads::NativeAd ad;
        ad.responseId = doc.at("respid").get<std::string>();
        ad.description = doc.value("description", "");
        ad.iconTexture = doc.value("icon", "");
        ad.bannerTexture = doc.value("banner", "");
        if (ad.responseId.empty()) throw std::runtime_error("bad banner");
        remember(ad);
        response(ad.responseId);
      } catch (const std::exception&) {
        error(ads::AdError{"The advert server sent a banner the game cannot read"});
      }
    });
  }

  void reportNativeClick(const ads::NativeAd& ad) override {
    // Copies the id, as the caller's ad may be gone when the job runs. The result is dropped: a
    // lost click report is not retried or announced.
    worker_.run([this, id = ad.responseId] { (void)call("/click", &id); });
  }

 protected:
  // The server decides the reward: with status 200 the body is the token and is passed on
  // unchanged, otherwise the error callback says why. Either way closed comes last, so the caller
  // always learns that the video has ended.
  void watched(const ads::VideoOnScreen& video, const ShowCallbacks& callbacks) override {
    Answer a = call("/watched", &video.responseId);
    if (a.status == 200) {
      if (callbacks.rewarded) callbacks.rewarded(a.body);
    } else if (callbacks.error) {
      callbacks.error(ads::AdError{explain(a, "The reward was refused")});
    }
    if (callbacks.closed) callbacks.closed();
  }

 private:
  static std::string explain(const Answer& a, const std::string& what) {
    // Tested before the status, which is 0 here as well and would otherwise read as an unreachable
    // server.
    if (a.oversized)
      return what + " (the advert server's answer is larger than " + std::to_string(kMaxAnswer / 1024) + " KiB)";
    if (a.status == 0) return "Cannot reach the advert server (" + a.failure + ")";
    return what + " (the advert server answered " + std::to_string(a.status) + ")";
  }

  // One request on the worker thread; a POST when body is given.
  Answer call(const std::string& path, const std::string* body) {
    Answer a;
    if (!easy_) {
      a.failure = "no HTTP client";
      return a;
    }
    const std::string url = options_.server + path;
    // Clears the previous request's options, so a GET after a POST does not inherit its method or
    // its pointer to a body that is gone. Open connections survive the reset and can be reused.
    curl_easy_reset(easy_);
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeoutMs));
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalTimeoutMs));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &a);
    if (body) {
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
      // libcurl does not copy these bytes; the caller's string must live until the transfer below
      // returns, which it does because the call blocks.
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    const CURLcode rc = curl_easy_perform(easy_);
    if (rc != CURLE_OK) {
      a.failure = curl_easy_strerror(rc);
      // Drops a partly received body, so a failed transfer leaves only the reason, with status
      // still 0.
      a.body.clear();
      return a;
    }
    // Reached for any complete HTTP answer, 404 and 500 included; judging the code is left to the
    // callers.
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &a.status);
    return a;
  }

  HttpAdOptions options_;
  CURL* easy_ = nullptr;  // worker thread only
};

}  // namespace

std::shared_ptr<ads::AdNetwork> makeHttpAdNetwork(const HttpAdOptions& options) {
  return std::make_shared<HttpAdNetwork>(options);
}

}  // namespace platform
