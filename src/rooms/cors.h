#pragma once
// Answers for web pages (cross-origin resource sharing): the browser build of
// the game calls the service from a page served elsewhere, so the browser
// asks first (a preflight, OPTIONS) and reads an answer only when it names
// the page's origin. Origins are allowed by exact match against a list (a
// setting); a request without an Origin header (every other client) gets no
// extra header at all.

#include <string>
#include <string_view>
#include <vector>

namespace rooms {

/// The origin a page of `make play-web` has: allowed when no list is set.
inline const std::vector<std::string> kDefaultCorsOrigins{"http://127.0.0.1:8000", "http://localhost:8000"};

/// Header lines ("Name: value\r\n" each) for an answer to a request with
/// that Origin value: empty when it is absent or not on the list.
[[nodiscard]] std::string corsHeaders(const std::vector<std::string>& allowed, std::string_view origin);

/// The further header lines of an allowed preflight's answer: the methods,
/// the request headers the page asked for (when they are plain header names,
/// else the service's own), and how long the browser may keep the answer.
[[nodiscard]] std::string preflightHeaders(std::string_view requestedHeaders);

}  // namespace rooms
