#pragma once
// The rewarded advert views already paid for, kept in the profile so that a
// reward token pays once ever, whatever run or advert server shows it again.
//
// Entry "CreditedViews" (text, default empty): the ids of the credited views,
// one per line, oldest first; the newest kMaxCreditedViews are kept (a token
// older than that many views could be paid again, once).
// Main thread only, as every profile entry.

#include <cstddef>
#include <string_view>

namespace engine {
class Preferences;
}

namespace profile {

inline constexpr std::string_view kCreditedViews = "CreditedViews";
inline constexpr std::size_t kMaxCreditedViews = 4096;
inline constexpr std::size_t kMaxViewIdBytes = 64;

/// Records viewId as credited. False, recording nothing, when it was credited
/// before, or when it is no id at all (empty, too long, blanks or controls).
[[nodiscard]] bool creditViewOnce(engine::Preferences& prefs, std::string_view viewId);

}  // namespace profile
