#pragma once
// The game's HTTP client on libcurl's multi interface, driven from the frame
// loop: poll() moves every transfer on without blocking (name resolution is
// asynchronous) and runs the completions of finished ones on the calling
// thread. Connections are kept alive and reused; every request has a connect
// timeout and a total timeout; TCP_NODELAY is on; an https:// address is
// spoken over TLS with the peer verified.
//
// Main thread only, like every HttpClient.

#include <map>
#include <memory>
#include <vector>

#include "online/http_client.h"

namespace platform {

struct CurlHttpOptions {
  long connectTimeoutMs = 3000;          ///< settings: room service connect timeout
  long totalTimeoutMs = 5000;            ///< settings: whole request, answer included
  std::size_t maxAnswerBytes = 1 << 20;  ///< longer answers fail instead of filling memory
};

class CurlHttpClient final : public online::HttpClient {
 public:
  explicit CurlHttpClient(CurlHttpOptions options = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  void get(const std::string& url, Completion done) override;
  void post(const std::string& url, std::string body, Completion done) override;
  void poll() override;

  /// Transfers started and not yet completed.
  [[nodiscard]] std::size_t pending() const { return transfers_.size(); }

  struct Transfer;  // one request in flight (defined in the .cpp)

 private:
  void start(const std::string& url, bool post, std::string body, Completion done);

  CurlHttpOptions options_;
  void* multi_ = nullptr;                                       // CURLM*
  std::map<void*, std::unique_ptr<Transfer>> transfers_;        // by CURL*
  std::vector<void*> idle_;                                     // finished easy handles, kept for reuse
  bool added_ = false;                                          // a transfer was started since the last perform
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once destroyed (a completion may do it)
};

/// The factory the app hands to the room client.
[[nodiscard]] online::HttpClientFactory curlHttpClientFactory(CurlHttpOptions options = {});

}  // namespace platform
