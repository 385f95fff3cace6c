/*
 * Runs the network's start as a small state machine over static flags. step() makes the attempt,
 * the answer changes the flags later from the mailbox, and step() then passes the new state on to
 * the objects that collect() gathered.
 */
#include "ads/ad_start.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace ads {

void AdStart::collect(engine::Scene& scene) {
  all.clear();
  for (engine::SceneObject* o : scene.findAllWithTag(kAdvertTag)) all.emplace_back(o);
  last = !isinit;  // so that the first frame applies the flag
}

bool AdStart::step(engine::Engine& engine, engine::Text* label) {
  if (requested && !isinit && engine.clock().now() >= retryAt) {
    // Stays false while an attempt is in flight, so later frames begin no second one; both
    // callbacks set it again.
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
          [post] {
            post([] {
              isinit = true;
              requested = true;
              failures = 0;
            });
          },
          [post, &engine](const AdError& e) {
            post([e, &engine] {
              error = e;
              requested = true;
              ++failures;
              // The delay is 2 to the power of failures - 1: 1, 2, 4, 8, 16, then 32 cut to 30.
              // The inner limit of 6 stops the exponent growing.
              retryAt = engine.clock().now() + std::min(30.0, std::ldexp(1.0, std::min(failures, 6) - 1));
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

void AdStart::reset() {
  isinit = false;
  last = false;
  requested = true;
  all.clear();
  error.reset();
  failures = 0;
  retryAt = 0;
}

}  // namespace ads
