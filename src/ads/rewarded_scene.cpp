#include "ads/rewarded_scene.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "ads/ad_network.h"
#include "ads/ad_player.h"
#include "ads/ad_start.h"
#include "ads/reward_token.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/ui.h"
#include "profile/credited_views.h"
#include "profile/wallet.h"

namespace ads {

namespace {

void show(engine::Ref<engine::SceneObject>& panel, bool on) {
  if (auto* p = panel.get()) p->setActive(on);
}

// The text of a key, or empty when absent or not text.
std::string textOf(const BinDict& sc, const char* key) {
  table::Item v = sc[key];
  const std::string* text = v.get<std::string>();
  return text ? *text : std::string();
}

}  // namespace

// Callbacks hold this, not the component: the table lives on while a late
// callback still writes into it after the component has gone.
struct RewardedScene::Inbox {
  BinDict* sc;  // the component's table; cleared on destruction (main thread)
  std::string rewardPublicKey;
  std::mutex mutex;
  void add(const char* key, const std::string& value) {
    std::lock_guard lock(mutex);
    if (sc) sc->addobj(key, value, true);
  }
};

void RewardedScene::describe(engine::Fields& f) {
  f.field("ZONE_ID", ZONE_ID);
  f.field("panelload", panelload);
  f.field("panelreward", panelreward);
  f.field("panelerror", panelerror);
  f.field("loado", loado);
  f.field("riward", riward);
  f.field("boxX", boxX);
  f.field("boxY", boxY);
  f.operation("Request", [this] { Request(); });
  f.operation("Show", [this] { Show(); });
}

namespace {

// Moves a box and everything on it so that its top left corner is at (x, y).
void placeBox(engine::SceneObject* box, float x, float y) {
  if (!box) return;
  auto* back = box->getComponent<engine::UiElement>();
  if (!back) return;
  const float dx = x - back->x, dy = y - back->y;
  for (engine::UiElement* el : box->getComponentsInChildren<engine::UiElement>(true)) {
    el->x += dx;
    el->y += dy;
  }
}

}  // namespace

void RewardedScene::awake() {
  if (boxX >= 0 && boxY >= 0)
    for (auto* box : {panelload.get(), panelreward.get(), panelerror.get()}) placeBox(box, boxX, boxY);
  auto* config = engine().services().find<AdConfig>();
  if (ZONE_ID.empty() && config) ZONE_ID = config->rewardedZone;
  inbox_ = std::make_shared<Inbox>();
  inbox_->sc = &sc;
  if (config) inbox_->rewardPublicKey = config->rewardPublicKey;
}

void RewardedScene::onDestroy() {
  std::lock_guard lock(inbox_->mutex);
  inbox_->sc = nullptr;
}

void RewardedScene::Request() {
  show(panelload, true);
  auto* network = engine().services().find<AdNetwork>();
  if (!network) {
    inbox_->add("show", "false");
    inbox_->add("error", "Adverts are not available");
    return;
  }
  std::shared_ptr<Inbox> inbox = inbox_;
  network->requestRewardedVideo(
      ZONE_ID,
      [inbox](const std::string& responseId) {
        inbox->add("show", "true");
        inbox->add("respid", responseId);
      },
      [inbox](const AdError& e) {
        inbox->add("show", "false");
        inbox->add("error", e.message);
      });
}

void RewardedScene::Show() {
  auto* network = engine().services().find<AdNetwork>();
  if (!network) return;
  const std::string responseId = textOf(sc, "respid");
  // Each answer is shown once: the next request's identifier takes its place.
  sc.remove("respid", true);
  AdPlayer::ensure(engine());
  std::shared_ptr<Inbox> inbox = inbox_;
  AdNetwork::ShowCallbacks callbacks;
  callbacks.opened = [] {};
  callbacks.closed = [] {};
  callbacks.rewarded = [inbox, responseId](const std::string& token) {
    // A forged token or one for another video credits nothing; whether the
    // view was paid before is the profile's to say, on the frame loop.
    if (rewardTokenValid(inbox->rewardPublicKey, token, responseId)) inbox->add("reward", responseId);
  };
  callbacks.error = [inbox](const AdError& e) { inbox->add("error", e.message); };
  network->showRewardedVideo(responseId, std::move(callbacks));
}

void RewardedScene::update() {
  if (std::string e = textOf(sc, "error"); !e.empty()) {
    AdStart::of(engine()).error = AdError{e};
    show(panelerror, true);
    // The panel says what went wrong, in its first label.
    if (auto* p = panelerror.get())
      if (auto* label = p->getComponentInChildren<engine::Text>(true)) label->text = e;
    sc.remove("error", true);
  }
  if (const std::string view = textOf(sc, "reward"); !view.empty()) {
    sc.remove("reward", true);
    // A view pays once ever: a token shown again (a replay, another run, a
    // second advert server) credits nothing.
    if (!profile::creditViewOnce(engine().prefs(), view)) {
      engine().console().log("Reward: this advert view was rewarded already");
      return;
    }
    show(panelreward, true);
    sc.remove("respid", true);
    if (riward) {
      profile::wallet(engine()).credit(kRewardGold);  // stays at the top of the range
      engine().console().log("Reward: +" + std::to_string(kRewardGold) + " gold");
    }
    if (loado) engine().loadScene(2);
  }
  if (std::string s = textOf(sc, "show"); !s.empty()) {
    if (s == "true") Show();
    show(panelload, false);
    sc.remove("show", true);
  }
}

}  // namespace ads
