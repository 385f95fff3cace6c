// online::HttpClient over the browser's fetch (emscripten's Fetch API). The
// browser runs the transfer; its answer arrives on the event loop between
// frames and waits here until poll() runs the completion, as the desktop's
// libcurl adapter does. A client destroyed with transfers pending drops
// their completions: each transfer holds the client's shared inbox, which
// the client marks closed.

#include <emscripten/fetch.h>

#include <cstring>
#include <deque>
#include <memory>

#include "platform/front_end_web.h"

namespace platform {

namespace {

struct Inbox {
  bool open = true;
  std::deque<std::pair<online::HttpClient::Completion, online::HttpResponse>> done;
};

struct Transfer {
  std::shared_ptr<Inbox> inbox;
  online::HttpClient::Completion completion;
  std::string body;
  std::vector<std::string> headerText;  // what requestHeaders points into
  std::vector<const char*> headers;
};

void finished(emscripten_fetch_t* f) {
  std::unique_ptr<Transfer> t(static_cast<Transfer*>(f->userData));
  online::HttpResponse r;
  r.status = f->status;
  if (f->data && f->numBytes > 0) r.body.assign(f->data, static_cast<size_t>(f->numBytes));
  // Status 0: no answer reached the page (refused, timed out, or the origin not allowed).
  if (f->status == 0) r.error = "no answer (" + std::string(f->statusText) + ")";
  emscripten_fetch_close(f);
  if (t->inbox->open) t->inbox->done.emplace_back(std::move(t->completion), std::move(r));
}

class FetchHttpClient final : public online::HttpClient {
 public:
  explicit FetchHttpClient(int totalTimeoutMs) : timeoutMs_(totalTimeoutMs) {}
  ~FetchHttpClient() override { inbox_->open = false; }

  void get(const std::string& url, Completion done) override { start("GET", url, {}, std::move(done)); }
  void post(const std::string& url, std::string body, Completion done) override {
    start("POST", url, std::move(body), std::move(done));
  }
  void poll() override {
    // Completions may start new transfers; those land in a later poll.
    auto ready = std::move(inbox_->done);
    inbox_->done.clear();
    for (auto& [completion, response] : ready)
      if (completion) completion(std::move(response));
  }

 private:
  void start(const char* method, const std::string& url, std::string body, Completion done) {
    auto t = std::make_unique<Transfer>();
    t->inbox = inbox_;
    t->completion = std::move(done);
    t->body = std::move(body);
    bool typed = false;
    for (const auto& [name, value] : headers()) {
      typed = typed || strcasecmp(name.c_str(), "Content-Type") == 0;
      t->headerText.push_back(name);
      t->headerText.push_back(value);
    }
    if (std::strcmp(method, "POST") == 0 && !typed) {
      t->headerText.emplace_back("Content-Type");
      t->headerText.emplace_back("application/json");
    }
    for (const auto& h : t->headerText) t->headers.push_back(h.c_str());
    t->headers.push_back(nullptr);

    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    std::strncpy(attr.requestMethod, method, sizeof attr.requestMethod - 1);
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.timeoutMSecs = static_cast<unsigned>(timeoutMs_ > 0 ? timeoutMs_ : 0);
    attr.requestHeaders = t->headers.data();
    if (!t->body.empty()) {
      attr.requestData = t->body.data();
      attr.requestDataSize = t->body.size();
    }
    attr.onsuccess = &finished;
    attr.onerror = &finished;  // an answer with an error status, or none
    attr.userData = t.release();
    emscripten_fetch(&attr, url.c_str());
  }

  int timeoutMs_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

}  // namespace

online::HttpClientFactory fetchHttpClientFactory(int totalTimeoutMs) {
  return [totalTimeoutMs] { return std::make_unique<FetchHttpClient>(totalTimeoutMs); };
}

}  // namespace platform
