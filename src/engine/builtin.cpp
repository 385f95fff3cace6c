/*
 * Enters the engine's own component types in TypeRegistry, among them rendering, camera, sound and
 * user interface types.
 */
#include "engine/builtin.h"

#include "engine/camera_rig.h"
#include "engine/fields.h"
#include "engine/render.h"
#include "engine/ui.h"

namespace engine {

void registerBuiltinTypes() {
  // The initialiser of a function's static runs once, even with several threads calling, so
  // repeated calls register nothing twice. A new built-in type belongs inside this lambda.
  static const bool done = [] {
    TypeRegistry::addComponent<MeshRenderer>();
    TypeRegistry::addComponent<Light>();
    TypeRegistry::addComponent<LensFlare>();
    TypeRegistry::addComponent<Projector>();
    TypeRegistry::addComponent<ParticleEmitter>();
    TypeRegistry::addComponent<Camera>();
    TypeRegistry::addComponent<FollowCameraRig>();
    TypeRegistry::addComponent<AudioSource>();
    TypeRegistry::addComponent<Text>();
    TypeRegistry::addComponent<Image>();
    TypeRegistry::addComponent<RawImage>();
    TypeRegistry::addComponent<Button>();
    TypeRegistry::addComponent<Slider>();
    TypeRegistry::addComponent<Toggle>();
    return true;
  }();
  (void)done;
}

}  // namespace engine
