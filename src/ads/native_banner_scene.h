#pragma once
// NativeBannerScene: a native banner advert filling its panel. Enabling the
// component requests a banner; the answer is opened (asked again each frame
// until the network hands the ad over) and fills the panel once: the
// description (Persian shown right to left with Arabic-Indic digits), the
// landscape picture and the icon. click reports a click to the network.
//
// Callbacks may come on the network's thread; they post their result to the
// engine's mailbox, so the fields below are only touched on the main thread.

#include <optional>
#include <string>

#include "ads/ad_network.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace ads {

class NativeBannerScene : public engine::Component {
  VANTOREL_COMPONENT(NativeBannerScene)
 public:
  void describe(engine::Fields& f) override;
  void awake() override;
  void onEnable() override;
  void update() override;

  /// Clears the last banner and requests a new one for ZONE_ID.
  void Request();
  /// Reports a click on the banner shown.
  void click();

  std::string ZONE_ID;                   ///< empty: the native zone of the advert settings
  std::optional<std::string> nativeA;    ///< the response identifier of the last answer
  std::optional<NativeAd> nativeAd;      ///< the ad once opened
  bool show = false;                     ///< the panel was filled
  engine::Ref<engine::RawImage> raw;     ///< shows the landscape banner image
  engine::Ref<engine::RawImage> AdIcon;  ///< shows the icon image
  engine::Ref<engine::Text> tex;         ///< shows the description

 private:
  bool opening_ = false;  // a show call waits for its answer
  int generation_ = 0;    // answers to an older request are dropped
};

/// The description as the banner shows it: Arabic diacritics dropped and, in
/// text with right-to-left letters, the digits 0-9 as U+0660..U+0669. The
/// renderer shapes and orders right-to-left text when it draws it.
[[nodiscard]] std::string bannerText(const std::string& utf8);
/// Whether the text holds right-to-left (Arabic script) letters.
[[nodiscard]] bool rightToLeft(const std::string& utf8);

}  // namespace ads
