/*
 * Launches the advert network from the per-frame step and keeps the tagged objects' visibility in
 * line with the result. The network's callbacks post closures to the engine's mailbox, and those
 * closures write the state that a later step reads. collect has to follow a scene load, because it
 * replaces the object list step works on.
 */
#include "ads/ad_start.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace ads {

AdStart& AdStart::of(engine::Engine& engine) { return engine.services().ensure<AdStart>(); }

void AdStart::collect(engine::Scene& scene) {
  all.clear();
  for (engine::SceneObject* o : scene.findAllWithTag(kAdvertTag)) all.emplace_back(o);
  last = !isinit;  // so that the first frame applies the flag
}

bool AdStart::step(engine::Engine& engine, engine::Text* label) {
  if (requested && !isinit && engine.clock().now() >= retryAt) {
    // Cleared before the call, so no second attempt starts while this one is unanswered; both
    // answers set it again.
    requested = false;
    auto* network = engine.services().find<AdNetwork>();
    auto* config = engine.services().find<AdConfig>();
    if (!network) {
      error = AdError{"Adverts are not available"};
    } else {
      std::weak_ptr<engine::Mailbox> mailbox = engine.mailbox();
      auto post = [mailbox](std::function<void()> fn) {
        if (auto m = mailbox.lock()) m->post(std::move(fn));
      };
      network->initialise(
          config ? config->appKey : std::string(),
          [post, &engine] {
            post([&engine] {
              AdStart& state = of(engine);
              state.isinit = true;
              state.requested = true;
              state.failures = 0;
            });
          },
          [post, &engine](const AdError& e) {
            post([e, &engine] {
              AdStart& state = of(engine);
              state.error = e;
              state.requested = true;
              ++state.failures;
              // The first failure waits 2^0 = 1 second, the third 4, and the sixth 32, cut to 30.
              state.retryAt = engine.clock().now() + std::min(30.0, std::ldexp(1.0, std::min(state.failures, 6) - 1));
            });
          });
    }
  }
  if (isinit != last) {
    for (auto& ref : all)
      if (auto* o = ref.get()) o->setActive(isinit);
    last = isinit;
  }
  if (error && label) label->text = error->message;
  return isinit;
}

}  // namespace ads
