/*
 * Once per update, matches the mixer's voices to the scene's playing audio sources. It first works
 * out the listener from the current camera, then gives each playing source a clip, a velocity and
 * gains from spatialise, and hands the result to the mixer under the source's id. Voices whose
 * source did not make the live set are removed at the end. Clips are loaded or synthesised on
 * first use and kept by name.
 */
#include "platform/audio_scene.h"

#include <algorithm>
#include <filesystem>

#include "engine/engine.h"
#include "platform/audio_synth.h"

namespace platform {

std::shared_ptr<const Clip> SceneAudio::clip(engine::Engine& e, const std::string& name) {
  if (name.empty()) return nullptr;
  if (auto it = clips_.find(name); it != clips_.end()) return it->second;
  std::string base = name.rfind("@sounds/", 0) == 0 ? name.substr(8) : name;
  std::shared_ptr<const Clip> c;
  std::string error;
  // Names come from scene files: they stay inside the sound folder.
  std::filesystem::path rel(base);
  bool inside = !base.empty() && !rel.is_absolute() &&
                std::none_of(rel.begin(), rel.end(), [](const auto& p) { return p == ".."; });
  if (inside) {
    std::filesystem::path file = e.options().assets / "sounds" / base;
    if (file.extension() != ".wav") file += ".wav";
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) c = loadWav(file.string(), mixer_.outputRate(), &error);
    // A missing or unreadable file falls back to a synthesised clip named by the stem:
    // "ui/click.wav" asks for "click". The load error is logged only if this gives nothing either.
    if (!c) c = synthesiseClip(rel.stem().string(), mixer_.outputRate());
  }
  // A sound that cannot be had is reported once and not looked for again
  // (every frame would read and parse the file anew).
  if (!c) e.console().log("Sound not found: " + name + (error.empty() ? "" : " (" + error + ")"));
  // A null is stored too, and the lookup at the top then returns it.
  clips_[name] = c;
  return c;
}

void SceneAudio::update(engine::Engine& e) {
  double dt = e.time().unscaledDeltaTime;
  Listener listener;
  if (engine::Camera* cam = engine::Camera::current(e)) {
    listener.position = cam->node().position();
    listener.right = cam->node().right();
  }
  // Speed comes from the change in place, so the first update has none. At a dt of 0.02, a move of
  // 4 m gives 200 m/s and is zeroed below.
  if (listenerKnown_ && dt > 0) listener.velocity = (listener.position - lastListener_) / static_cast<float>(dt);
  if (glm::length(listener.velocity) > 150) listener.velocity = engine::Vec3(0);  // a jump, not a motion
  lastListener_ = listener.position;
  listenerKnown_ = true;

  std::set<int32_t> live;
  for (engine::AudioSource* src : e.scene().findObjectsOfType<engine::AudioSource>()) {
    int32_t id = src->id();
    if (!src->enabled() || !src->isPlaying()) continue;
    auto c = clip(e, src->clip);
    if (!c) continue;
    live.insert(id);
    Tracked& t = tracked_[id];
    // A new play count means play was called again. This is tested before finished, or a replayed
    // sound would be stopped for its previous ending.
    bool restart = t.plays != src->playCount() || !mixer_.hasVoice(id);
    if (!restart && !src->loop && mixer_.finished(id)) {
      src->stop();  // played to its end
      // Out of the live set, so the sweep below removes its voice.
      live.erase(id);
      continue;
    }
    t.plays = src->playCount();
    SourceState s;
    s.position = src->node().position();
    if (t.known && dt > 0) s.velocity = (s.position - t.lastPosition) / static_cast<float>(dt);
    if (glm::length(s.velocity) > 150) s.velocity = engine::Vec3(0);
    t.lastPosition = s.position;
    t.known = true;
    s.volume = src->volume;
    s.minDistance = src->minDistance;
    s.maxDistance = src->maxDistance;
    s.dopplerLevel = src->dopplerLevel;
    s.spatialBlend = src->spatialBlend;
    SpatialMix m = spatialise(listener, s, volume_);
    mixer_.setVoice(
        id, {c, m.gainLeft, m.gainRight, std::max(0.0, static_cast<double>(src->pitch)) * m.pitchFactor, src->loop},
        restart);
  }
  // Stopped, disabled, inactive and destroyed sources fall silent.
  for (int id : mixer_.voiceIds())
    if (!live.count(id)) {
      // The voice's place goes with it: a source that is disabled and enabled again starts from
      // the beginning.
      mixer_.removeVoice(id);
      tracked_.erase(id);
    }
  for (auto it = tracked_.begin(); it != tracked_.end();)
    it = live.count(it->first) ? std::next(it) : tracked_.erase(it);
}

}  // namespace platform
