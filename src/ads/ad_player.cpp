/*
 * Mirrors the network's current video by polling: update() compares playing() with the response id
 * kept in playing_, so a new id fills the widgets and restarts the countdown, and no video hides
 * the screen. The outcome goes back through videoWatched() when the countdown runs out, or through
 * closeVideo() from Close().
 */
#include "ads/ad_player.h"

#include <cmath>

#include "ads/ad_network.h"
#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/fields.h"

namespace ads {

void AdPlayer::describe(engine::Fields& f) {
  f.field("screen", screen);
  f.field("picture", picture);
  f.field("description", description);
  f.field("countdown", countdown);
  f.operation("Close", [this] { Close(); });
}

AdPlayer* AdPlayer::ensure(engine::Engine& engine) {
  for (auto* p : engine::Registry::all<AdPlayer>())
    if (p->alive()) return p;
  auto* tpl = engine.assets().templ("@templates/ad_player");
  if (!tpl) {
    engine.console().log("Advert player missing: templates/ad_player");
    return nullptr;
  }
  engine::SceneObject& o = engine.scene().instantiate(*tpl);
  o.keepAlive();
  return o.getComponent<AdPlayer>();
}

void AdPlayer::update() {
  auto* network = engine().services().find<AdNetwork>();
  auto video = network ? network->playing() : std::nullopt;
  if (!video) {
    playing_.clear();
    remaining_ = 0;
    if (auto* s = screen.get(); s && s->activeSelf()) s->setActive(false);
    return;
  }
  if (video->responseId != playing_) {
    playing_ = video->responseId;
    reported_ = false;
    remaining_ = video->seconds;
    if (auto* s = screen.get()) s->setActive(true);
    if (auto* p = picture.get()) p->texture = video->pictureTexture;
    if (auto* d = description.get()) d->text = video->description;
  }
  // The network may go on reporting the video after it was told; without this return it would be
  // told again on each such frame.
  if (reported_) return;  // watched; the network closes it
  remaining_ -= engine().time().unscaledDeltaTime;
  // Rounded up, so 4.2 seconds left reads 5, and the reward text appears only at zero or below.
  if (auto* c = countdown.get())
    c->text = remaining_ > 0 ? "Reward in " + std::to_string(static_cast<int>(std::ceil(remaining_))) : "Reward!";
  if (remaining_ <= 0) {
    reported_ = true;
    network->videoWatched();
  }
}

void AdPlayer::Close() {
  if (auto* network = engine().services().find<AdNetwork>(); network && network->playing()) network->closeVideo();
  playing_.clear();
  if (auto* s = screen.get()) s->setActive(false);
}

}  // namespace ads
