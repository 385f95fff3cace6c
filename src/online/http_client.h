#pragma once
// The HTTP client the game sees. The real one (libcurl) lives in platform/;
// tests use fakes or a loopback service.
//
// Main thread only: requests are started and completions run on the
// frame-loop thread, inside poll(). A completion is never run from inside
// get() or post(), and a client destroyed with requests pending drops their
// completions without running them.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace online {

struct HttpResponse {
  int status = 0;  ///< HTTP status; 0 when no answer arrived
  std::string body;
  std::string error;  ///< transport failure (timeout, refused, ...); empty on an answer
  [[nodiscard]] bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

class HttpClient {
 public:
  using Completion = std::function<void(HttpResponse)>;
  using Headers = std::vector<std::pair<std::string, std::string>>;

  virtual ~HttpClient() = default;

  /// The header set sent with every request started from now on.
  void clearHeaders() { headers_.clear(); }
  void addHeader(std::string name, std::string value) { headers_.emplace_back(std::move(name), std::move(value)); }
  [[nodiscard]] const Headers& headers() const { return headers_; }

  virtual void get(const std::string& url, Completion done) = 0;
  virtual void post(const std::string& url, std::string body, Completion done) = 0;
  /// Moves transfers on without blocking and runs the completions of those
  /// that finished. Call once per frame on the frame-loop thread.
  virtual void poll() = 0;

 private:
  Headers headers_;
};

using HttpClientFactory = std::function<std::unique_ptr<HttpClient>()>;

}  // namespace online
