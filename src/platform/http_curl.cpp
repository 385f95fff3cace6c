/*
 * Runs HTTP requests side by side on one libcurl multi handle. get() and post() both go through
 * start(), which sets up an easy handle and registers it; the network work happens in poll(),
 * which also collects finished transfers and then runs their completions. A Transfer owns the
 * memory curl points into while its request runs, and stays in transfers_ until the request ends
 * or the client is destroyed. Finished easy handles go to idle_ and are reset before their next
 * use.
 */
#include "platform/http_curl.h"

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

namespace platform {

// Held by unique_ptr, so its address, which curl keeps for collect(), stays the same when
// ownership moves into the map. curl copies neither the header list nor the request body, so both
// must live here until the transfer ends.
struct CurlHttpClient::Transfer {
  Completion done;
  std::string requestBody;
  std::string answer;
  curl_slist* headers = nullptr;
  std::size_t maxAnswer = 0;
  bool tooLong = false;
  ~Transfer() { curl_slist_free_all(headers); }
};

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<CurlHttpClient::Transfer*>(user);
  const std::size_t n = size * count;
  // Tested before appending, so the answer never grows past the limit: with 1048576 bytes allowed,
  // an answer of exactly that size passes and one more byte fails. The flag lets poll() tell this
  // abort from other write errors.
  if (t->answer.size() + n > t->maxAnswer) {
    t->tooLong = true;
    return 0;  // aborts the transfer
  }
  t->answer.append(data, n);
  return n;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlHttpClient::CurlHttpClient(CurlHttpOptions options) : options_(options) {
  globalInit();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw std::runtime_error("curl_multi_init failed");
}

CurlHttpClient::~CurlHttpClient() {
  *alive_ = false;
  auto* multi = static_cast<CURLM*>(multi_);
  auto transfers = std::move(transfers_);
  // Each easy handle leaves the multi handle before its cleanup, and the multi handle goes last,
  // the order libcurl asks for. The Transfers outlive the handles that point into them.
  for (auto& [easy, t] : transfers) {
    curl_multi_remove_handle(multi, static_cast<CURL*>(easy));
    curl_easy_cleanup(static_cast<CURL*>(easy));
  }
  transfers.clear();  // drops the completions unrun
  for (void* easy : idle_) curl_easy_cleanup(static_cast<CURL*>(easy));
  curl_multi_cleanup(multi);
}

void CurlHttpClient::get(const std::string& url, Completion done) { start(url, false, {}, std::move(done)); }

void CurlHttpClient::post(const std::string& url, std::string body, Completion done) {
  start(url, true, std::move(body), std::move(done));
}

void CurlHttpClient::start(const std::string& url, bool post, std::string body, Completion done) {
  CURL* easy = nullptr;
  if (!idle_.empty()) {
    easy = static_cast<CURL*>(idle_.back());
    idle_.pop_back();
    // Clears the previous request's options, among them pointers into its Transfer, which is
    // already freed.
    curl_easy_reset(easy);
  } else {
    easy = curl_easy_init();
  }
  auto t = std::make_unique<Transfer>();
  t->done = std::move(done);
  t->requestBody = std::move(body);
  t->maxAnswer = options_.maxAnswerBytes;
  for (const auto& [name, value] : headers()) t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
  // Only the game's headers: no default Accept, Content-Type or Expect.
  t->headers = curl_slist_append(t->headers, "Accept:");
  // An Expect header would make curl hold back a large body until the server agrees or a wait runs
  // out.
  t->headers = curl_slist_append(t->headers, "Expect:");
  if (post) t->headers = curl_slist_append(t->headers, "Content-Type:");

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // A URL of another scheme, such as file:, ends in an error.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, options_.totalTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
  if (post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->requestBody.data());
    // The explicit size lets a body contain zero bytes; curl would otherwise measure it as a C
    // string.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->requestBody.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  transfers_.emplace(easy, std::move(t));
  curl_multi_add_handle(static_cast<CURLM*>(multi_), easy);
  added_ = true;
}

void CurlHttpClient::poll() {
  auto* multi = static_cast<CURLM*>(multi_);
  // This copy keeps the flag readable after a completion has destroyed the client, when no member
  // may be touched.
  const std::shared_ptr<bool> alive = alive_;
  for (int round = 0; round < 2; ++round) {
    added_ = false;
    int running = 0;
    curl_multi_perform(multi, &running);
    // Completions wait here until curl's messages are drained, since they may call start() and
    // change transfers_ and idle_. Being local, the list also survives the client.
    std::vector<std::pair<Completion, online::HttpResponse>> finished;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      // Copied now because the message is no longer valid once its handle is removed.
      const CURLcode code = msg->data.result;
      auto it = transfers_.find(easy);
      curl_multi_remove_handle(multi, easy);
      if (it == transfers_.end()) {
        curl_easy_cleanup(easy);
        continue;
      }
      online::HttpResponse response;
      // CURLE_OK means that an answer arrived, whatever its status: a 404 is delivered as status
      // 404 with its body, not as an error.
      if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.status = static_cast<int>(status);
        response.body = std::move(it->second->answer);
      } else {
        response.error = it->second->tooLong ? "answer too long" : curl_easy_strerror(code);
      }
      finished.emplace_back(std::move(it->second->done), std::move(response));
      transfers_.erase(it);
      idle_.push_back(easy);  // its connection stays in the multi handle's cache
    }
    // Completions may start the next requests; they are sent in the second
    // round. One may also destroy this client: the completions after it are
    // then dropped unrun, like those of every request still pending.
    for (auto& [done, response] : finished) {
      if (done) done(std::move(response));
      if (!*alive) return;
    }
    // Two rounds at most: if A's completion starts B, B is sent in this same poll(), but a request
    // started by a completion in the second round waits for the next call.
    if (!added_) break;
  }
}

online::HttpClientFactory curlHttpClientFactory(CurlHttpOptions options) {
  // Each client made has its own multi handle, so clients do not share connections.
  return [options] { return std::make_unique<CurlHttpClient>(options); };
}

}  // namespace platform
