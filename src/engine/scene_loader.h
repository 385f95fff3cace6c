#pragma once
// Builds scene objects from JSON entries (scene files, templates) through the
// field description visitor. Internal to the engine.
//
// An object entry:
//   { "name": "Car", "tag": "CarPlayer", "active": true,
//     "position": [x, y, z], "rotation": [pitch, yaw, roll], "scale": [x, y, z],
//     "template": "@templates/sedan",      (optional: this object is a copy of it)
//     "components": [ { "type": "CarCode", "BodyMat": "@materials/sedan_body", ... } ],
//     "children": [ ...entries... ] }
// A scene file: { "name": "Garage", "objects": [ ...entries... ] }.
// References to scene objects are paths of names: inside a template relative
// to the template's root object, in a scene from the scene root. References to
// assets start with "@".

#include <nlohmann/json.hpp>

#include "engine/scene.h"

namespace engine {

class SceneLoader {
 public:
  /// Adds the objects of a scene document to the scene and wakes them.
  /// beforeWake runs once every object is built and resolved (the old scene
  /// goes there); when building fails nothing of the document stays.
  static void loadScene(Scene& scene, const nlohmann::json& doc, const std::function<void()>& beforeWake = {});
  /// Makes one object tree from an entry under parent and wakes it. With
  /// worldPose the entry's pose is replaced by the given world pose.
  static SceneObject& instantiate(Scene& scene, const nlohmann::json& entry, Node* parent,
                                  const Vec3* worldPosition = nullptr, const Quat* worldRotation = nullptr);
};

}  // namespace engine
