/*
 * Circles a camera round the car tagged "CarPlayer" while the game's time scale is 0. open() puts
 * the HUD objects away and notes which ones it hid; orbit(), raise() and zoom() change one number
 * each and leave the camera move to place(). update() places the camera again each frame, counts
 * down a picture asked for by save(), and calls close() once time runs again.
 */
#include "ui/photo_mode.h"

#include <algorithm>
#include <cmath>

#include "engine/console.h"
#include "engine/engine.h"
#include "engine/scene.h"

namespace ui {

void PhotoMode::describe(engine::Fields& f) {
  f.field("Controls", Controls);
  f.field("PausePanel", PausePanel);
  f.field("camera", camera);
  f.field("Message", Message);
  f.field("hideObjects", hideObjects);
  f.field("turnStep", turnStep);
  f.field("heightStep", heightStep);
  f.field("zoomStep", zoomStep);
  f.operation("Open", [this] { open(); });
  f.operation("Close", [this] { close(); });
  f.operation("Left", [this] { orbit(-turnStep); });
  f.operation("Right", [this] { orbit(turnStep); });
  f.operation("Up", [this] { raise(heightStep); });
  f.operation("Down", [this] { raise(-heightStep); });
  f.operation("In", [this] { zoom(-zoomStep); });
  f.operation("Out", [this] { zoom(zoomStep); });
  f.operation("Save", [this] { save(); });
}

void PhotoMode::open() {
  // A second open() would empty hidden_ and lose the objects that close() has to bring back.
  if (open_) return;
  engine::SceneObject* car = scene().findWithTag("CarPlayer");
  if (!car) {
    engine().console().log("PhotoMode: no car to take pictures of");
    return;
  }
  car_ = car;
  hidden_.clear();
  // Only objects active at this moment are noted, so close() does not switch on something that was
  // already off.
  for (const auto& path : hideObjects)
    if (engine::SceneObject* o = scene().find(path); o && o->activeSelf()) {
      o->setActive(false);
      hidden_.push_back(o);
    }
  if (PausePanel) PausePanel->setActive(false);
  if (Controls) Controls->setActive(true);
  if (Message) Message->text = "";
  if (camera) camera->setEnabled(true);
  open_ = true;
  place();
}

void PhotoMode::close() {
  if (!open_) return;
  open_ = false;
  savePending_ = 0;
  if (camera) camera->setEnabled(false);
  if (Controls) Controls->setActive(false);
  for (engine::SceneObject* o : hidden_) o->setActive(true);
  hidden_.clear();
  // Back to the pause menu while the game is still paused; a resumed game needs it no more.
  if (PausePanel && engine().time().timeScale == 0) PausePanel->setActive(true);
}

void PhotoMode::orbit(float degrees) {
  // Adding 360 keeps the result from going negative for a step back: 10 with a step of -20 gives
  // 350, and 350 with +20 gives 10.
  yaw_ = std::fmod(yaw_ + degrees + 360.f, 360.f);
  place();
}

void PhotoMode::raise(float metres) {
  // At the limit the rest of a step is lost: from 1.6, two steps of -1 give 0.6 and then 0.3, and
  // one step up gives 1.3.
  height_ = std::clamp(height_ + metres, 0.3f, 20.f);
  place();
}

void PhotoMode::zoom(float metres) {
  distance_ = std::clamp(distance_ + metres, 2.5f, 25.f);
  place();
}

void PhotoMode::save() {
  if (!open_) return;
  // The controls go for the frame the picture is taken from.
  if (Controls) Controls->setActive(false);
  // update() takes this to 1 on its first pass and to 0 on its second, where the picture is taken,
  // which leaves a frame in between to be drawn without the controls.
  savePending_ = 2;
}

std::filesystem::path PhotoMode::nextPicture() const {
  const auto& profile = engine().options().profileDir;
  std::filesystem::path dir = profile.empty() ? std::filesystem::path("photos") : profile / "photos";
  std::error_code ec;
  for (int n = 1;; ++n) {
    auto file = dir / ("photo-" + std::to_string(n) + ".png");
    // exists() also returns false when it fails, so an error ends the search too. With photo-1 and
    // photo-3 there, the answer is photo-2.
    if (!std::filesystem::exists(file, ec)) return file;
  }
}

void PhotoMode::update() {
  if (!open_) return;
  if (engine().time().timeScale != 0) {  // resumed from under the photo mode: the game goes on
    close();
    return;
  }
  place();
  if (savePending_ == 0 || --savePending_ > 0) return;
  // The frame drawn since the controls went is on screen now.
  std::filesystem::path file = nextPicture();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // This text stands when there is no renderer; a folder that could not be made replaces it below.
  std::string error = "nothing is drawn (headless)";
  engine::Renderer* r = engine().renderer();
  const bool saved = !ec && r && r->screenshot(file.string(), &error);
  if (ec) error = "cannot make the folder " + file.parent_path().string();
  if (saved) lastPicture_ = file;
  const std::string line = saved ? "Picture saved to " + file.string() : "Picture not saved: " + error;
  engine().console().log(line);
  if (Message) Message->text = saved ? "Saved " + file.filename().string() : line;
  if (Controls) Controls->setActive(true);
}

void PhotoMode::place() {
  engine::SceneObject* car = car_.get();
  if (!car || !camera) return;
  const engine::Vec3 at = car->node().position();
  const float heading = glm::radians(engine::yawOf(car->node().rotation()) + yaw_);
  // distance_ is measured along the ground and height_ is added apart from it. With the car's yaw
  // at 0 and the starting values (200 degrees, 6, 1.6) the offset is about (-2.05, 1.6, -5.64).
  const engine::Vec3 offset(std::sin(heading) * distance_, height_, std::cos(heading) * distance_);
  engine::Node& eye = camera->sceneObject().node();
  eye.setPosition(at + offset);
  eye.lookAt(at + engine::Vec3(0, 0.7f, 0), engine::Vec3(0, 1, 0));
}

}  // namespace ui
