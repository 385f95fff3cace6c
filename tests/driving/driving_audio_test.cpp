// The driving scene is heard: the player's car makes sound through the mixer
// (the audio device's game side, pulled here as the sound thread would).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driving_fixture.h"
#include "platform/audio_scene.h"
#include "vehicle/car_audio.h"

namespace scene_test {
namespace {

float rms(platform::SceneAudio& audio, double seconds) {
  std::vector<float> buf(static_cast<size_t>(audio.mixer().outputRate() * seconds) * 2);
  audio.mixer().mix(buf.data(), static_cast<int>(buf.size() / 2));
  double sum = 0;
  for (float v : buf) sum += static_cast<double>(v) * v;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(buf.size())));
}

TEST(DrivingAudio, ThePlayersCarIsHeardWhileItDrivesAndLouderOnTheThrottle) {
  DrivingFixture fx;
  fx.load();
  platform::SceneAudio audio(8000);
  vehicle::CarController* car = fx.car();
  ASSERT_NE(car, nullptr);
  ASSERT_NE(car->getComponent<vehicle::CarAudio>(), nullptr) << "the car templates carry their sounds";
  fx.seconds(1);
  audio.update(*fx.engine);
  float idle = rms(audio, 0.25);
  EXPECT_GT(idle, 0.005f) << "an idling engine is heard";
  car->throttleInput = 1;
  for (int i = 0; i < 100; ++i) {
    fx.steps(1);
    audio.update(*fx.engine);
    rms(audio, 0.02);  // the device pulls as the frames go by
  }
  float driving = rms(audio, 0.25);
  EXPECT_GT(driving, idle * 1.3f);
}

}  // namespace
}  // namespace scene_test
