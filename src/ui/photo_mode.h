#pragma once
// Photo mode, from the pause menu: the game stays paused while a camera of
// its own circles the player's car (round it, higher or lower, nearer or
// farther), the HUD is put away, and "Save picture" writes what is on screen
// without the photo controls. Closing it, or resuming the game, puts the HUD
// and the pause menu back.
//
// Pictures go to the profile's folder as photos/photo-N.png (the first N not
// taken). Main thread only.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/render.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace ui {

class PhotoMode : public engine::Component {
  VANTOREL_COMPONENT(PhotoMode)
 public:
  void describe(engine::Fields& f) override;
  void update() override;

  engine::Ref<engine::SceneObject> Controls;    ///< the photo mode's buttons
  engine::Ref<engine::SceneObject> PausePanel;  ///< hidden while taking photos
  engine::Ref<engine::Camera> camera;
  engine::Ref<engine::Text> Message;
  /// Objects of the scene, by path, put away while taking photos (the HUD).
  std::vector<std::string> hideObjects;
  float turnStep = 20;    ///< degrees round the car per press
  float heightStep = 1;   ///< metres up or down per press
  float zoomStep = 1.5f;  ///< metres nearer or farther per press

  void open();
  void close();
  void orbit(float degrees);
  void raise(float metres);
  void zoom(float metres);
  /// Saves the next frame, drawn without the photo controls.
  void save();

  [[nodiscard]] bool isOpen() const { return open_; }
  [[nodiscard]] float distance() const { return distance_; }
  [[nodiscard]] float height() const { return height_; }
  /// The picture saved last (empty before the first).
  [[nodiscard]] const std::filesystem::path& lastPicture() const { return lastPicture_; }

 private:
  void place();
  [[nodiscard]] std::filesystem::path nextPicture() const;

  bool open_ = false;
  float yaw_ = 200;  // degrees round the car from its nose
  float height_ = 1.6f;
  float distance_ = 6;
  int savePending_ = 0;  // frames until the picture is taken
  std::vector<engine::SceneObject*> hidden_;
  engine::Ref<engine::SceneObject> car_;
  std::filesystem::path lastPicture_;
};

}  // namespace ui
