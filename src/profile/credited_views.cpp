/*
 * Keeps newline-separated ids in one preference string and accepts an id only if it is new there.
 * One pass looks for a duplicate and counts the lines, and that count then decides how many are
 * trimmed from the front before the append.
 */
#include "profile/credited_views.h"

#include <string>

#include "engine/preferences.h"

namespace profile {

bool creditViewOnce(engine::Preferences& prefs, std::string_view viewId) {
  if (viewId.empty() || viewId.size() > kMaxViewIdBytes) return false;
  // Only 0x21 to 0x7e pass; a newline inside an id would split it into two entries.
  for (char c : viewId)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  std::string record = prefs.getString(kCreditedViews);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < record.size();) {
    const auto end = record.find('\n', at);
    const std::string_view line =
        std::string_view(record).substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line == viewId) return false;
    ++lines;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Oldest out first, so the record never grows past its cap.
  while (lines >= kMaxCreditedViews) {
    const auto end = record.find('\n');
    record.erase(0, end == std::string::npos ? record.size() : end + 1);
    --lines;
  }
  // The last id is stored without a newline, so the separator goes in before the append.
  if (!record.empty() && record.back() != '\n') record += '\n';
  record += viewId;
  prefs.setString(kCreditedViews, record);
  return true;
}

}  // namespace profile
