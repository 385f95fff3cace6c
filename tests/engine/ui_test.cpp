// Pointer presses on the UI: each finger presses, drags and releases only
// what it touched, as the on-screen horn, light and gear controls need when a
// player holds one and taps another.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/ui.h"
#include "support/engine_fixture.h"

namespace {

/// Writes "name:what" for each operation called on it.
class Recorder : public engine::Component {
  VANTOREL_COMPONENT(Recorder)
 public:
  // Publishes "Note" as a named operation, so a button binding can reach the log by name and pass
  // its text as the argument.
  void describe(engine::Fields& f) override {
    f.operation("Note", [this](std::string what) { log.push_back(std::move(what)); });
  }
  // One log shared by all the buttons of a test, so it also shows the order of events between
  // them.
  std::vector<std::string> log;
};

struct UiPointers : ::testing::Test {
  // note() refers to the component by the string "Recorder", so the type is registered under the
  // engine's type registry before any binding is used.
  UiPointers() {
    engine::TypeRegistry::addComponent<Recorder>();
    recorder = &f.engine->scene().createObject("Recorder").addComponent<Recorder>();
  }
  // Builds the binding that calls Note on the recorder's object with the given text, as if a scene
  // file had wired it.
  engine::Binding note(const std::string& what) {
    engine::Binding b;
    b.target = &recorder->sceneObject();
    b.component = "Recorder";
    b.operation = "Note";
    b.argument = what;
    return b;
  }
  // Each button is 100 by 100 and logs its press, release and click under its own name. A pointer
  // at x 50 hits a button placed at 0, one at 250 hits a button placed at 200, and 600 hits
  // neither.
  engine::Button& button(const std::string& name, float x) {
    auto& b = f.engine->scene().createObject(name).addComponent<engine::Button>();
    b.x = x, b.y = 0, b.width = 100, b.height = 100;
    b.onPress.push_back(note(name + " press"));
    b.onRelease.push_back(note(name + " release"));
    b.onClick.push_back(note(name + " click"));
    return b;
  }
  // The height is fixed at 50, the middle of the 100-high controls, so x alone decides what is
  // touched.
  void pointer(engine::PointerEvent::Kind kind, float x, int finger) {
    f.engine->input().pointer({kind, {x, 50}, finger});
  }
  testing_support::EngineFixture f;
  // Not owned: it points into the scene of f and is valid as long as that engine is.
  Recorder* recorder = nullptr;
};

using Kind = engine::PointerEvent::Kind;

TEST_F(UiPointers, EachFingerReleasesAndClicksTheButtonItPressed) {
  engine::Button& horn = button("horn", 0);
  engine::Button& light = button("light", 200);
  // The finger number is what ties a release to its press. In the second case finger 1 lifts
  // first, and the horn must be released while the light stays down.
  struct Step {
    Kind kind;
    float x;
    int finger;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> log;
  } cases[] = {
      {"held horn, light tapped",
       {{Kind::Down, 50, 1}, {Kind::Down, 250, 2}, {Kind::Up, 250, 2}, {Kind::Up, 50, 1}},
       {"horn press", "light press", "light release", "light click", "horn release", "horn click"}},
      {"horn let go first",
       {{Kind::Down, 50, 1}, {Kind::Down, 250, 2}, {Kind::Up, 50, 1}, {Kind::Up, 250, 2}},
       {"horn press", "light press", "horn release", "horn click", "light release", "light click"}},
      {"a finger that touched nothing lets go of nothing",
       {{Kind::Down, 50, 1}, {Kind::Down, 600, 2}, {Kind::Up, 600, 2}, {Kind::Up, 50, 1}},
       {"horn press", "horn release", "horn click"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The buttons and the recorder are kept from case to case, so the entries of the last case are
    // dropped first.
    recorder->log.clear();
    for (const Step& s : c.steps) {
      pointer(s.kind, s.x, s.finger);
      // A frame after each step lets the UI handle the events one at a time, not as a batch.
      f.engine->runFrames(1);
    }
    // Comparing the whole log also catches extra or repeated entries, such as a second release.
    // The pressed() checks then make sure that no button carries its state into the next case.
    EXPECT_EQ(recorder->log, c.log);
    EXPECT_FALSE(horn.pressed());
    EXPECT_FALSE(light.pressed());
  }
}

TEST_F(UiPointers, OnlyTheFingerOnASliderDragsIt) {
  auto& s = f.engine->scene().createObject("Volume").addComponent<engine::Slider>();
  s.x = 0, s.y = 0, s.width = 100, s.height = 100;
  // Pressing at 20 on a slider 100 wide gives 20 / 100 = 0.2. The second finger's move to 900
  // would push the value to the end if it were taken for this drag.
  pointer(Kind::Down, 20, 1);
  pointer(Kind::Down, 600, 2);  // elsewhere
  pointer(Kind::Move, 900, 2);
  f.engine->runFrames(1);
  EXPECT_FLOAT_EQ(s.value(), 0.2f);
  // The idle finger lifts before the dragging one moves. The move to 70 must still count and give
  // 0.7.
  pointer(Kind::Up, 900, 2);
  pointer(Kind::Move, 70, 1);
  f.engine->runFrames(1);
  EXPECT_FLOAT_EQ(s.value(), 0.7f) << "the other finger's release does not end this drag";
  pointer(Kind::Up, 70, 1);
  // The drag ended with the release above. If it had not, this move would bring the value down to
  // 0.1.
  pointer(Kind::Move, 10, 1);
  f.engine->runFrames(1);
  EXPECT_FLOAT_EQ(s.value(), 0.7f);
}

// A whole-number slider shows whole numbers inside its range, whatever is asked of it.
TEST(SliderValues, WholeNumbersRoundToTheNearestWholeNumberInTheRange) {
  // Rounding alone is not enough at the ends: 2.5 would round up to 3, past the maximum, so 2 is
  // shown, and 0.5 shows 1 because 0 lies below the minimum. With the range given as 10 to 0, 7.6
  // still becomes 8.
  struct Case {
    float minValue, maxValue, asked, shown;
  } cases[] = {
      {0, 10, 3.4f, 3},         {0, 10, 3.5f, 4}, {0, 10, -2, 0}, {0, 10, 12.7f, 10},  // plain rounding and clamping
      {0.5f, 2.5f, 2.5f, 2},                                                           // the edge rounds inside
      {0.5f, 2.5f, 0.5f, 1},    {10, 0, 7.6f, 8},                                      // a reversed range
      {0.2f, 0.8f, 0.7f, 0.7f},  // no whole number in range: the value stays clamped
  };
  testing_support::EngineFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minValue << ".." << c.maxValue << " asked " << c.asked);
    // A new slider for each case, so no value or range is left over from the one before.
    auto& s = f.engine->scene().createObject("Slider").addComponent<engine::Slider>();
    s.minValue = c.minValue;
    s.maxValue = c.maxValue;
    s.wholeNumbers = true;
    // Asked for last, once the range and the whole-number mode that shape the result are in place.
    s.setValue(c.asked);
    EXPECT_FLOAT_EQ(s.value(), c.shown);
  }
}

}  // namespace

namespace {

// A binding with no target reaches the scene's component of its type when it
// runs, one kept alive from an earlier scene included; a target that has gone
// stays gone (it never falls back to another object).
TEST_F(UiPointers, ABindingWithoutATargetFindsItsComponentWhenItRuns) {
  engine::Binding anywhere;
  anywhere.component = "Recorder";
  anywhere.operation = "Note";
  anywhere.argument = "found";
  EXPECT_TRUE(anywhere.invoke(f.engine->scene()));
  EXPECT_EQ(recorder->log, std::vector<std::string>{"found"});

  auto& kept = f.engine->scene().createObject("Kept");
  kept.keepAlive();
  auto* later = &kept.addComponent<Recorder>();
  f.engine->scene().destroy(recorder->sceneObject());
  f.engine->runFrames(1);
  EXPECT_TRUE(anywhere.invoke(f.engine->scene()));
  EXPECT_EQ(later->log, std::vector<std::string>{"found"});

  engine::Binding gone;
  gone.target = &kept;
  gone.component = "Recorder";
  gone.operation = "Note";
  f.engine->scene().destroy(kept);
  f.engine->runFrames(1);
  EXPECT_FALSE(gone.invoke(f.engine->scene()));
  EXPECT_FALSE(anywhere.invoke(f.engine->scene())) << "nothing of the type is left";
}

}  // namespace

namespace {

// A button's label gives way to a Text lying on the button, never to the text
// of a message box that hangs below it in the tree but stands elsewhere.
TEST(ButtonLabel, GivesWayOnlyToATextOnTheButton) {
  testing_support::EngineFixture f;
  auto& o = f.engine->scene().createObject("Advert");
  auto& b = o.addComponent<engine::Button>();
  b.x = 14, b.y = 142, b.width = 370, b.height = 44;
  b.label = "Watch a video: +200 gold";
  auto& box = f.engine->scene().createObject("Reward", &o.node());
  auto& far = f.engine->scene().createObject("Text", &box.node()).addComponent<engine::Text>();
  far.x = 24, far.y = 208, far.width = 350, far.height = 50;
  EXPECT_TRUE(b.showsLabel()) << "the reward box's text is below the button";
  far.y = 140;  // now on the button
  EXPECT_FALSE(b.showsLabel());
  box.setActive(false);
  EXPECT_TRUE(b.showsLabel()) << "a hidden text says nothing";
  b.label.clear();
  EXPECT_FALSE(b.showsLabel());
}

}  // namespace

namespace {

// The first finger of the run is heard as it arrives, once; the mouse is not a
// finger, and a removed listener hears nothing.
TEST(Touch, TheFirstFingerIsHeardOnceAsItArrives) {
  engine::Input input;
  int heard = 0, removedHeard = 0;
  input.addTouchListener([&] { ++heard; });
  const int removed = input.addTouchListener([&] { ++removedHeard; });
  input.removeTouchListener(removed);
  input.pointer({engine::PointerEvent::Kind::Down, {10, 10}, 0});
  EXPECT_FALSE(input.touched()) << "the mouse";
  EXPECT_EQ(heard, 0);
  input.pointer({engine::PointerEvent::Kind::Down, {10, 10}, 3});
  EXPECT_TRUE(input.touched());
  EXPECT_EQ(heard, 1);
  input.pointer({engine::PointerEvent::Kind::Down, {20, 10}, 4});
  EXPECT_EQ(heard, 1) << "only the first";
  EXPECT_EQ(removedHeard, 0);
}

}  // namespace
