/*
 * Requests a native banner, opens it and copies its text and pictures into the panel. The work is
 * a chain across frames: Request stores a response id in nativeA, update turns that id into
 * nativeAd, and a later update fills the panel once. The network's answers reach the fields
 * through the engine's mailbox, and generation_ ties them to the request they belong to. The text
 * helpers decode UTF-8 to code points, because the direction test and the digit change work on
 * whole characters.
 */
#include "ads/native_banner_scene.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/fields.h"

namespace ads {

namespace {

// UTF-8 to code points; a broken sequence becomes U+FFFD.
std::u32string decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the number of bytes that follow: 0xD8 >> 5 is 6, so one more
    // byte. A stray continuation byte matches no pattern and gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut off by the end of the string fails here, before the loop could read past it.
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d >> 6) != 2) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Moves on by one byte, not by the length the lead byte promised, so a good character right
      // after a broken lead survives: E2 41 becomes U+FFFD and then A.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string encode(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes hold 5 + 6 bits: U+0661 gives 0xC0 | 0x19 = D9 and 0x80 | 0x21 = A1.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool isDiacritic(char32_t c) { return (c >= 0x064B && c <= 0x065F) || c == 0x0670; }
// The digits U+0660 to U+0669 are left out, so a text of such digits alone does not count as right
// to left.
bool isArabicLetter(char32_t c) {
  return c >= 0x0600 && c <= 0x06FF && !isDiacritic(c) && !(c >= 0x0660 && c <= 0x0669);
}

}  // namespace

bool rightToLeft(const std::string& utf8) {
  const std::u32string text = decode(utf8);
  return std::any_of(text.begin(), text.end(), isArabicLetter);
}

std::string bannerText(const std::string& utf8) {
  std::u32string text = decode(utf8);
  bool rightToLeft = false;
  std::u32string out;
  for (char32_t c : text) {
    if (isDiacritic(c)) continue;
    rightToLeft = rightToLeft || isArabicLetter(c);
    out.push_back(c);
  }
  // This needs its own pass after the loop above, since a digit may stand before the first letter.
  // In "5" followed by an Arabic letter, the 5 is known to need changing once that letter has been
  // seen, and becomes U+0665.
  if (rightToLeft)
    for (char32_t& c : out)
      if (c >= U'0' && c <= U'9') c = 0x0660 + (c - U'0');
  return encode(out);
}

void NativeBannerScene::describe(engine::Fields& f) {
  f.field("ZONE_ID", ZONE_ID);
  f.field("show", show);
  f.field("raw", raw);
  f.field("AdIcon", AdIcon);
  f.field("tex", tex);
  f.operation("Request", [this] { Request(); });
  f.operation("click", [this] { click(); });
}

void NativeBannerScene::awake() {
  if (auto* config = engine().services().find<AdConfig>(); config && ZONE_ID.empty()) ZONE_ID = config->nativeZone;
}

void NativeBannerScene::onEnable() { Request(); }

void NativeBannerScene::Request() {
  nativeA.reset();
  nativeAd.reset();
  show = false;
  opening_ = false;
  // Each request takes a new number, and the closures keep a copy. If Request runs again before an
  // answer is handled, the numbers differ and the old banner cannot replace the new one.
  const int generation = ++generation_;
  auto* network = engine().services().find<AdNetwork>();
  if (!network) {
    engine().console().log("Error Adverts are not available");
    return;
  }
  // Held weakly, so an answer that comes after the mailbox has gone is dropped. The component is
  // looked up inside the posted closure, where a null result means it no longer exists.
  std::weak_ptr<engine::Mailbox> mailbox = engine().mailbox();
  engine::Ref<NativeBannerScene> self(this);
  network->requestNativeBanner(
      ZONE_ID,
      [mailbox, self, generation](const std::string& responseId) {
        if (auto m = mailbox.lock())
          m->post([self, generation, responseId] {
            auto* me = self.get();
            if (!me || me->generation_ != generation) return;
            me->engine().console().debug("on response");
            me->nativeA = responseId;
          });
      },
      [mailbox, self](const AdError& e) {
        if (auto m = mailbox.lock())
          m->post([self, e] {
            if (auto* me = self.get()) me->engine().console().log("Error " + e.message);
          });
      });
}

void NativeBannerScene::update() {
  if (!nativeA) return;
  if (!nativeAd) {
    // Opened once per answer; a failed show is asked again on a later frame.
    if (opening_) return;
    auto* network = engine().services().find<AdNetwork>();
    if (!network) return;
    // Set before the call and cleared by either answer, so later frames do not ask again while one
    // is pending.
    opening_ = true;
    std::weak_ptr<engine::Mailbox> mailbox = engine().mailbox();
    engine::Ref<NativeBannerScene> self(this);
    const int generation = generation_;
    network->showNativeBanner(
        *nativeA,
        [mailbox, self, generation](const NativeAd& ad) {
          if (auto m = mailbox.lock())
            m->post([self, generation, ad] {
              auto* me = self.get();
              if (!me || me->generation_ != generation) return;
              me->nativeAd = ad;
              me->opening_ = false;
            });
        },
        [mailbox, self, generation](const AdError&) {
          // nativeA is kept on failure, so the next update asks to open the same response id
          // again.
          if (auto m = mailbox.lock())
            m->post([self, generation] {
              if (auto* me = self.get(); me && me->generation_ == generation) me->opening_ = false;
            });
        });
    return;
  }
  // Reached with an opened ad on every later frame; show makes the filling below happen once per
  // request.
  if (show) return;
  show = true;
  if (auto* t = tex.get()) {
    t->text = bannerText(nativeAd->description);
    if (rightToLeft(nativeAd->description)) t->alignment = 2;  // right-to-left text starts at the right
  }
  // The images show once they have a picture (an empty one would draw a blank box).
  if (auto* r = raw.get()) {
    r->texture = nativeAd->bannerTexture;
    r->sceneObject().setActive(true);
  }
  if (auto* i = AdIcon.get()) {
    i->texture = nativeAd->iconTexture;
    i->sceneObject().setActive(true);
  }
}

void NativeBannerScene::click() {
  // Until the ad has been opened there is nothing to report, so an early click does nothing.
  if (!nativeAd) return;
  if (auto* network = engine().services().find<AdNetwork>()) network->reportNativeClick(*nativeAd);
}

}  // namespace ads
