// A car's sounds: the engine note follows the revs and the throttle, the
// tyres squeal only while the car slides, and a crash is as loud as the hit.
#include <gtest/gtest.h>

#include "engine/render.h"
#include "vehicle/car_audio.h"
#include "vehicle_fixture.h"

namespace vehicle_test {
namespace {

class CarAudioTest : public CarFixture, public ::testing::Test {
 protected:
  vehicle::CarController& car = spawn();
  vehicle::CarAudio& audio = car.sceneObject().addComponent<vehicle::CarAudio>();
};

TEST_F(CarAudioTest, EngineNoteRisesWithTheRevsAndStopsWhenTheTankIsDry) {
  seconds(1);
  engine::AudioSource* e = audio.engineSound();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->isPlaying());
  EXPECT_TRUE(e->loop);
  EXPECT_EQ(e->clip, "@sounds/engine");
  float idlePitch = e->pitch, idleVolume = e->volume;
  EXPECT_NEAR(idlePitch, audio.idlePitch, 0.05f);
  car.throttleInput = 1;
  seconds(2);
  EXPECT_GT(e->pitch, idlePitch + 0.3f);
  EXPECT_GT(e->volume, idleVolume * 2);
  car.fuel = 0;
  seconds(0.1f);
  EXPECT_FALSE(e->isPlaying());
}

TEST_F(CarAudioTest, TyresSquealOnlyWhileTheCarSlides) {
  seconds(1);
  car.throttleInput = 1;
  seconds(4);  // straight and fast: no squeal
  EXPECT_FALSE(audio.skidSound()->isPlaying());
  EXPECT_LT(audio.slide, 0.05f);
  car.throttleInput = 0;
  car.steerInput = 1;
  car.handbrakeInput = true;  // a handbrake turn slides the rear out
  float most = 0;
  bool played = false;
  for (int i = 0; i < 50; ++i) {
    steps(1);
    most = std::max(most, audio.slide);
    played = played || audio.skidSound()->isPlaying();
  }
  EXPECT_TRUE(played);
  EXPECT_GT(most, 0.3f);
  car.steerInput = 0;
  car.handbrakeInput = false;
  car.brakeInput = 1;
  seconds(6);
  EXPECT_FALSE(audio.skidSound()->isPlaying()) << "stopped cars are silent";
}

TEST_F(CarAudioTest, CrashVolumeFollowsTheImpactSpeed) {
  struct Case {
    float speed, collisionVolume, volume;
    bool plays;
  } cases[] = {
      {50, 1, 0.5f, true},  // a tenth of the speed of sound, half volume
      {20, 2, 0.4f, true},  // the car's volume factor scales it
      {250, 1, 1.f, true},  // never above full volume
      {1, 1, 0.f, false},   // a touch is silent
  };
  seconds(0.1f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    audio.collisionVolume = c.collisionVolume;
    audio.crashSound()->stop();
    physics::Collision hit;
    hit.relativeVelocity = Vec3(0, 0, -c.speed);
    audio.onCollisionEnter(hit);
    EXPECT_EQ(audio.crashSound()->isPlaying(), c.plays);
    if (c.plays) {
      EXPECT_NEAR(audio.crashSound()->volume, c.volume, 1e-5f);
    }
  }
}

TEST_F(CarAudioTest, DrivingIntoAWallPlaysTheCrash) {
  auto& wall = scene().createObject("Wall");
  wall.node().setPosition(Vec3(0, 1, 45));
  wall.addComponent<physics::BoxCollider>().size = Vec3(20, 2, 1);
  seconds(1);
  car.throttleInput = 1;
  ASSERT_GE(secondsUntil([&] { return audio.crashSound()->isPlaying(); }, 12), 0) << "no crash sound";
  EXPECT_GT(audio.lastCrashVolume, 0.05f);
  EXPECT_LT(audio.lastCrashVolume, 0.3f);  // about 40-70 km/h
}

}  // namespace
}  // namespace vehicle_test
