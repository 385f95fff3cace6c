#pragma once
// A small scene built in code for the front-end tests: an engine on the
// virtual clock, a camera at the origin looking along +Z, and helpers for
// boxes, planes, lights and UI elements.

#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/ui.h"
#include "support/engine_fixture.h"

namespace platform_test {

/// Counts the calls of its operation "Bump" (the target of button bindings).
class Counter : public engine::Component {
  VANTOREL_COMPONENT(Counter)
 public:
  void describe(engine::Fields& f) override;
  int bumps = 0;
  std::string lastArgument;
};

struct SceneFixture : testing_support::EngineFixture {
  SceneFixture();

  engine::Camera* camera = nullptr;

  std::shared_ptr<engine::Material> material(engine::Color c, bool transparent = false, float emission = 0);
  engine::MeshRenderer& shape(const std::string& name, const std::string& kind, engine::Vec3 position,
                              engine::Vec3 size, std::shared_ptr<engine::Material> mat);
  engine::Light& light(engine::Light::Type type, engine::Vec3 position, engine::Vec3 eulerDegrees, float intensity,
                       float range = 20, float spotAngle = 60);
  template <class T>
  T& ui(const std::string& name, float x, float y, float w, float h, engine::Node* parent = nullptr) {
    auto& o = engine->scene().createObject(name, parent);
    T& el = o.addComponent<T>();
    el.x = x, el.y = y, el.width = w, el.height = h;
    return el;
  }
  /// A button whose click bumps the returned counter.
  std::pair<engine::Button*, Counter*> counterButton(float x, float y, float w, float h);
};

}  // namespace platform_test
