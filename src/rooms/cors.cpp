/*
 * Builds the extra header lines for browser callers as plain strings, each line ending in CRLF so
 * they can be joined to a response head.
 */
#include "rooms/cors.h"

#include <algorithm>

namespace rooms {

namespace {

// A header name list as browsers send it: tokens, commas and spaces only.
bool plainNames(std::string_view list) {
  // An empty or overlong list fails, and preflightHeaders then names its default headers. Line
  // breaks and colons are outside the accepted set, so an echoed list stays within its one header
  // line.
  if (list.empty() || list.size() > 512) return false;
  return std::all_of(list.begin(), list.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ',' || c == ' ';
  });
}

}  // namespace

std::string corsHeaders(const std::vector<std::string>& allowed, std::string_view origin) {
  if (origin.empty() || std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) return {};
  std::string lines = "Access-Control-Allow-Origin: ";
  lines += origin;
  // The answer differs by origin, so caches must keep one per Origin value.
  lines += "\r\nVary: Origin\r\n";
  return lines;
}

std::string preflightHeaders(std::string_view requestedHeaders) {
  std::string lines = "Access-Control-Allow-Methods: GET, POST\r\nAccess-Control-Allow-Headers: ";
  lines += plainNames(requestedHeaders) ? requestedHeaders : "ROOMID, user, pass, Content-Type";
  lines += "\r\nAccess-Control-Max-Age: 600\r\n";
  return lines;
}

}  // namespace rooms
