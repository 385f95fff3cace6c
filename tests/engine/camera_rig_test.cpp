// The follow camera rig: stages run in order with extensions after each, a
// height held at the final stage is what the camera shows, the rig follows
// its target's heading and eases after it, and an extension alone can place
// a rig that has no target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/camera_rig.h"
#include "engine/scene.h"
#include "support/engine_fixture.h"

namespace {

using engine::CameraStage;
using engine::Vec3;

struct StageLog final : engine::CameraExtension {
  VANTOREL_COMPONENT(StageLog)
  std::vector<std::string>* log = nullptr;
  std::string name;
  void postPipelineStage(engine::FollowCameraRig&, CameraStage stage, engine::CameraState& s, float) override {
    static const char* names[] = {"Body", "Aim", "Noise", "Finalize"};
    log->push_back(name + "." + names[static_cast<int>(stage)] + "@" + std::to_string(s.finalPosition().y));
  }
};

// Holds the camera's height at the final stage only, as the HUD's lock does.
struct HoldY final : engine::CameraExtension {
  VANTOREL_COMPONENT(HoldY)
  float y = 10;
  std::vector<float> seenBeforeFinal;
  void postPipelineStage(engine::FollowCameraRig&, CameraStage stage, engine::CameraState& s, float) override {
    if (stage == CameraStage::Finalize)
      s.rawPosition.y = y;
    else
      seenBeforeFinal.push_back(s.rawPosition.y);
  }
};

// Places a rig with no target by itself.
struct PlaceAt final : engine::CameraExtension {
  VANTOREL_COMPONENT(PlaceAt)
  void postPipelineStage(engine::FollowCameraRig&, CameraStage stage, engine::CameraState& s, float) override {
    if (stage == CameraStage::Body) s.rawPosition = Vec3(1, 2, 3);
    if (stage == CameraStage::Aim) s.lookAt(Vec3(1, 2, 10));
  }
};

struct RigTest : testing_support::EngineFixture, ::testing::Test {
  engine::SceneObject& target = engine->scene().createObject("Car");
  engine::SceneObject& cam = engine->scene().createObject("Camera");
  engine::FollowCameraRig& rig = cam.addComponent<engine::FollowCameraRig>();
  RigTest() { rig.target = &target.node(); }
};

TEST_F(RigTest, StagesRunInOrderWithEachExtensionAfterEach) {
  std::vector<std::string> log;
  auto& a = cam.addComponent<StageLog>();
  auto& b = cam.addComponent<StageLog>();
  a.log = b.log = &log;
  a.name = "a";
  b.name = "b";
  rig.offset = Vec3(0, 3, -6);
  rig.step(0.02f);
  std::vector<std::string> names;
  for (auto& l : log) names.push_back(l.substr(0, l.find('@')));
  EXPECT_EQ(names, (std::vector<std::string>{"a.Body", "b.Body", "a.Aim", "b.Aim", "a.Noise", "b.Noise", "a.Finalize",
                                             "b.Finalize"}));
  b.setEnabled(false);
  log.clear();
  rig.step(0.02f);
  EXPECT_EQ(log.size(), 4u);
}

TEST_F(RigTest, AHeightLockedAtTheFinalStageHoldsOnlyThere) {
  auto& lock = cam.addComponent<HoldY>();
  lock.y = 10;
  rig.offset = Vec3(0, 2, -7);
  rig.noiseAmplitude = 0.3f;  // noise must not shift the locked height: it is a correction, not the raw place
  target.node().setPosition(Vec3(3, 1, 4));
  for (int i = 0; i < 30; ++i) {
    target.node().setPosition(target.node().position() + Vec3(0, 0.5f, 1));
    engine->runFrames(1);
  }
  // Before the final stage the rig's own height (target + 2) is what extensions see.
  ASSERT_FALSE(lock.seenBeforeFinal.empty());
  EXPECT_GT(lock.seenBeforeFinal.back(), 10.f);
  EXPECT_NEAR(rig.state().rawPosition.y, 10.f, 1e-5f);
  EXPECT_NEAR(cam.node().position().y, 10.f + rig.state().positionCorrection.y, 1e-4f);
  rig.noiseAmplitude = 0;
  engine->runFrames(1);
  EXPECT_NEAR(cam.node().position().y, 10.f, 1e-5f);
}

TEST_F(RigTest, FollowsBehindTheTargetsHeadingAndLooksAtIt) {
  rig.offset = Vec3(0, 2, -7);
  rig.lookOffset = Vec3(0, 1, 0);
  target.node().setPositionAndRotation(Vec3(10, 0, 0), engine::fromEuler(Vec3(0, 90, 0)));  // heading +X
  rig.step(0.02f);                                                                          // the first update snaps
  EXPECT_NEAR(cam.node().position().x, 3.f, 1e-4f);
  EXPECT_NEAR(cam.node().position().y, 2.f, 1e-4f);
  EXPECT_NEAR(cam.node().position().z, 0.f, 1e-4f);
  Vec3 toTarget = glm::normalize(Vec3(10, 1, 0) - cam.node().position());
  EXPECT_GT(glm::dot(cam.node().forward(), toTarget), 0.9999f);
  // Later updates ease: with damping 6 and 0.1 s, about 45 % of the way.
  target.node().setPosition(Vec3(20, 0, 0));
  rig.damping = 6;
  rig.step(0.1f);
  float covered = (cam.node().position().x - 3.f) / 10.f;
  EXPECT_NEAR(covered, 1 - std::exp(-0.6f), 1e-3f);
  rig.cut();
  rig.step(0.1f);
  EXPECT_NEAR(cam.node().position().x, 13.f, 1e-4f);
}

TEST_F(RigTest, WithoutATargetAnExtensionPlacesTheCamera) {
  rig.target = nullptr;
  rig.targetTag = "";
  cam.addComponent<PlaceAt>();
  rig.step(0.02f);
  EXPECT_EQ(cam.node().position(), Vec3(1, 2, 3));
  EXPECT_GT(glm::dot(cam.node().forward(), Vec3(0, 0, 1)), 0.9999f);
}

TEST_F(RigTest, FindsItsTargetByTagWhenNoneIsSet) {
  rig.target = nullptr;
  target.tag = "CarPlayer";
  target.node().setPosition(Vec3(0, 0, 50));
  rig.offset = Vec3(0, 0, -5);
  engine->runFrames(1);
  EXPECT_NEAR(cam.node().position().z, 45.f, 1e-4f);
}

}  // namespace
