// Scene files, templates, references by path, scene changes, fields by path and UI bindings.
#include <gtest/gtest.h>

#include <thread>

#include "engine/assets.h"
#include "engine/fields.h"
#include "engine/render.h"
#include "engine/ui.h"
#include "support/engine_fixture.h"

namespace {

using testing_support::EngineFixture;

/// A component with one field of each kind the game uses.
struct Holder : engine::Component {
  // SetUp registers this type, so scene and template JSON can name it as "Holder" in a component's
  // "type".
  VANTOREL_COMPONENT(Holder)
  struct Inner {
    int32_t price = 0;
    std::vector<int32_t> prices;
    void describe(engine::Fields& f) {
      f.field("price", price);
      f.field("prices", prices);
    }
  };
  // Text forms carry the number, not the name: "kind": 1 in a scene file reads as Wheeel, and the
  // field test writes and reads it as "0".
  enum class Kind : int32_t { None = 0, Wheeel = 1 };
  int32_t Gold = 0;
  float speed = 0;
  bool flag = false;
  std::string label;
  engine::Color tint;
  Kind kind = Kind::None;
  // These three hold objects of the scene and are written as paths. The declared type picks what
  // the path yields: "Stand" gives the object itself for target, but that object's Holder
  // component for other.
  engine::Ref<engine::SceneObject> target;
  engine::Ref<engine::Node> point;
  engine::Ref<Holder> other;
  // Asset references are written with a leading @, as in "@materials/red", unlike the plain paths
  // used for scene objects.
  engine::Ref<engine::Material> mat;
  engine::Ref<engine::Template> tpl;
  // Inside a template these paths count from the root of the copy, so each car's "FL" is its own
  // mount.
  std::vector<engine::Ref<engine::Node>> mounts;
  Inner inner;
  int calls = 0;
  // -1 stands for "Pick has not run"; the button test resets it to -1 so that it can tell a
  // missing click from a click with argument 3.
  int32_t lastArg = -1;
  // The names given here are the contract with everything written as text: the JSON keys, the
  // paths of readField and writeField, and the names in error messages such as "M/Holder.Gold".
  // Renaming one means changing the JSON and the paths in the tests too.
  void describe(engine::Fields& f) override {
    f.field("Gold", Gold);
    f.field("speed", speed);
    f.field("flag", flag);
    f.field("label", label);
    f.field("tint", tint);
    f.field("kind", kind);
    f.field("target", target);
    f.field("point", point);
    f.field("other", other);
    f.field("mat", mat);
    f.field("tpl", tpl);
    f.field("mounts", mounts);
    f.field("inner", inner);
    // The lambdas capture this, so they may only be called while the component lives.
    f.operation("Poke", [this] { ++calls; });
    f.operation("Pick", [this](int32_t i) { lastArg = i; });
  }
};

// GoogleTest builds a new fixture for each test, so every test starts with a fresh engine and the
// files written by SetUp, and may overwrite scenes/bad.json without disturbing another test.
class SceneFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before any load: a component type that is not registered is refused as unknown, as
    // the "Nope" case below shows.
    engine::TypeRegistry::addComponent<Holder>();
    f.writeAsset("materials/red.json", R"({"color": [1, 0, 0, 1]})");
    // The height of 0.3 is what later checks look for to see that a nested or parented copy kept
    // the template's own local pose.
    f.writeAsset("templates/wheel.json", R"({"name": "Wheel", "position": [0, 0.3, 0],
      "components": [{"type": "MeshRenderer", "shape": "cylinder", "materials": ["@materials/red"]}]})");
    // The child entries under FL and FR give only a template and no name, so the copies are called
    // "Wheel" after it and are found as "FL/Wheel" and "FR/Wheel". The Holder refers to mounts
    // that appear later in the same file, so paths can only be resolved once the children exist.
    f.writeAsset("templates/car.json", R"({"name": "Car",
      "components": [{"type": "Holder", "mounts": ["FL", "FR"], "point": "FL", "mat": "@materials/red",
                      "tpl": "@templates/wheel", "inner": {"price": 7, "prices": [0, 100, 250]}}],
      "children": [{"name": "FL", "position": [-1, 0, 1], "children": [{"template": "@templates/wheel"}]},
                   {"name": "FR", "position": [1, 0, 1], "children": [{"template": "@templates/wheel"}]}]})");
    // Manager refers to Stand, which is listed after it, so loading must create the objects before
    // it resolves paths. Manager leaves out "inner", which therefore keeps its defaults with an
    // empty price list. The button passes "3" as text, and Pick receives it as an int.
    f.writeAsset("scenes/one.json", R"({"objects": [
      {"name": "Manager", "components": [{"type": "Holder", "Gold": 500, "speed": 1.5, "flag": true,
        "label": "hi", "tint": [0.5, 0.25, 0, 1], "kind": 1, "target": "Stand", "point": "Stand/Spot",
        "other": "Stand"}]},
      {"name": "Stand", "tag": "Stand", "position": [0, 1, 0], "rotation": [0, 90, 0],
       "components": [{"type": "Holder"}], "children": [{"name": "Spot", "position": [0, 0, 2]}]},
      {"name": "Canvas", "children": [
        {"name": "Button", "components": [{"type": "Button", "x": 100, "y": 100, "width": 200, "height": 50,
          "onClick": [{"target": "Manager", "component": "Holder", "operation": "Pick", "argument": "3"}]}]},
        {"name": "Hidden", "active": false}]},
      {"name": "Keeper", "keepAlive": true}]})");
    f.writeAsset("scenes/two.json", R"({"objects": [{"name": "Other"}]})");
    // The position in this list is the index used by loadSceneNow and loadSceneAsync: 0 is One, 1
    // is Two, 2 is Bad. The file for Bad is not written here; a test that loads index 2 writes it
    // first.
    f.engine->setSceneList({{"One", "scenes/one.json"}, {"Two", "scenes/two.json"}, {"Bad", "scenes/bad.json"}});
  }
  EngineFixture f;
};

// Covers each way a value gets from JSON into a component: plain values, colours, enums by number,
// and references by path, which are compared by address with what find returns.
TEST_F(SceneFiles, LoadsFieldsAndResolvesPaths) {
  f.engine->loadSceneNow(0);
  auto& s = f.engine->scene();
  auto* m = s.find("Manager")->getComponent<Holder>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Gold, 500);
  EXPECT_FLOAT_EQ(m->speed, 1.5f);
  EXPECT_TRUE(m->flag);
  EXPECT_EQ(m->label, "hi");
  EXPECT_EQ(m->tint, (engine::Color{0.5f, 0.25f, 0, 1}));
  EXPECT_EQ(m->kind, Holder::Kind::Wheeel);
  EXPECT_EQ(m->target.get(), s.find("Stand"));
  EXPECT_EQ(m->point.get(), &s.find("Stand/Spot")->node());
  EXPECT_EQ(m->other.get(), s.find("Stand")->getComponent<Holder>());
  // World pose from parent: the stand is turned 90 degrees, so +Z of the spot points along +X.
  auto p = m->point->position();
  // The spot's local (0, 0, 2) turned 90 degrees about Y becomes (2, 0, 0); adding the stand's
  // position (0, 1, 0) gives (2, 1, 0).
  EXPECT_NEAR(p.x, 2, 1e-4);
  EXPECT_NEAR(p.y, 1, 1e-4);
  EXPECT_NEAR(p.z, 0, 1e-4);
  EXPECT_EQ(s.findWithTag("Stand"), s.find("Stand"));
  EXPECT_FALSE(s.find("Canvas/Hidden")->activeInHierarchy());
}

TEST_F(SceneFiles, ReloadingASceneRefersToItsNewObjects) {
  f.engine->loadSceneNow(0);
  f.engine->loadSceneNow(0);  // built beside the old copy, which then goes
  auto& s = f.engine->scene();
  auto* m = s.find("Manager")->getComponent<Holder>();
  ASSERT_NE(m->target.get(), nullptr);
  // Both copies have an object named Stand while the second is being built, so a path looked up in
  // the wrong scene would leave the reference on the old one.
  EXPECT_EQ(m->target.get(), s.find("Stand"));
  // A count of two would mean that objects of the old copy were still in the scene.
  EXPECT_EQ(s.findAllWithTag("Stand").size(), 1u);
}

TEST_F(SceneFiles, TemplatesShareMaterialsAndResolveInsideTheCopy) {
  // Scene Two holds nothing but "Other", so the cars are the only objects with a Holder.
  f.engine->loadSceneNow(1);
  auto* tpl = f.engine->assets().templ("@templates/car");
  ASSERT_NE(tpl, nullptr);
  auto& s = f.engine->scene();
  // The identity rotation keeps the world positions checked below plain sums of the offsets.
  auto& a = s.instantiate(*tpl, engine::Vec3(10, 0, 0), engine::Quat(1, 0, 0, 0));
  auto& b = s.instantiate(*tpl, engine::Vec3(-10, 0, 0), engine::Quat(1, 0, 0, 0));
  auto* ha = a.getComponent<Holder>();
  auto* hb = b.getComponent<Holder>();
  ASSERT_EQ(ha->mounts.size(), 2u);
  // The two copies are checked against their own children: a reference resolved once for the
  // template, or searched for across the scene, would make both cars share one mount.
  EXPECT_EQ(ha->mounts[0].get(), a.node().find("FL"));
  EXPECT_EQ(hb->mounts[0].get(), b.node().find("FL"));
  EXPECT_EQ(ha->inner.prices, (std::vector<int32_t>{0, 100, 250}));
  EXPECT_EQ(ha->mat.get(), hb->mat.get());  // one shared material asset
  auto* wa = a.node().find("FL/Wheel");
  // Stops the test here, because wa is dereferenced on the next line.
  ASSERT_NE(wa, nullptr);
  auto* ra = wa->sceneObject().getComponent<engine::MeshRenderer>();
  auto* rb = b.node().find("FR/Wheel")->sceneObject().getComponent<engine::MeshRenderer>();
  ASSERT_EQ(ra->sharedMaterials.size(), 1u);
  // One car's left wheel is compared with the other's right wheel, so sharing is shown both across
  // copies and across mounts.
  EXPECT_EQ(ra->sharedMaterials[0], rb->sharedMaterials[0]);
  EXPECT_EQ(ra->sharedMaterials[0].get(), ha->mat.get());
  // The car stands at x = 10, FL adds -1 and the wheel adds 0, which gives 9. The height comes
  // only from the wheel's own 0.3.
  EXPECT_NEAR(wa->position().x, 9, 1e-4);  // template's local pose kept under its mount
  EXPECT_NEAR(wa->position().y, 0.3, 1e-4);

  // A copy under a parent keeps the template's local pose.
  auto& w = s.instantiate(*ha->tpl, ha->mounts[1].get());
  // This overload takes a parent instead of a pose, so the position from the template file stays
  // in force relative to that parent.
  EXPECT_NEAR(w.node().localPosition.y, 0.3, 1e-5);
  EXPECT_EQ(w.node().parent(), ha->mounts[1].get());
}

TEST_F(SceneFiles, LoadByNameTakesEffectAtTheEndOfTheFrameAndKeepsKeepAlive) {
  f.engine->loadSceneNow(0);
  auto* keeper = f.engine->scene().find("Keeper");
  // A Ref turns false once its object is gone, which makes it usable after the switch, when a
  // plain pointer to Manager would dangle.
  engine::Ref<engine::SceneObject> manager(f.engine->scene().find("Manager"));
  ASSERT_TRUE(f.engine->loadScene("Two"));
  EXPECT_TRUE(manager);  // not yet
  // The end of this one frame is where the requested switch happens, so the checks after it see
  // the new scene.
  f.engine->runFrames(1);
  EXPECT_FALSE(manager);
  EXPECT_EQ(f.engine->scene().name(), "Two");
  // The same address shows that the object itself was carried over, not built again under the same
  // name. Scene Two has no Keeper of its own.
  EXPECT_EQ(f.engine->scene().find("Keeper"), keeper);
  EXPECT_NE(f.engine->scene().find("Other"), nullptr);
  // An unknown name is reported by the return value, not by an exception.
  EXPECT_FALSE(f.engine->loadScene("Nowhere"));
}

TEST_F(SceneFiles, BackgroundLoadReportsProgressAndIsDoneOnceActive) {
  f.engine->loadSceneNow(0);
  auto op = f.engine->loadSceneAsync(1);
  ASSERT_NE(op, nullptr);
  std::vector<float> seen;
  // The reader is a real thread: give it real time, frame by frame.
  for (int i = 0; i < 2000 && !op->isDone(); ++i) {
    // Sampled before the frame and only while the load is not done, so each value in seen belongs
    // to an unfinished load.
    seen.push_back(op->progress());
    f.engine->frame();
    // With at most 2000 rounds of at least a millisecond, the reader gets two seconds or more
    // before the test gives up, and a stuck load fails the check below instead of hanging.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(op->isDone());
  EXPECT_EQ(f.engine->scene().name(), "Two");
  for (float p : seen) {
    EXPECT_GE(p, 0.0f);
    // Progress stays at or below 0.9 until the scene is active; a loading bar must not take 0.9
    // for a stall.
    EXPECT_LE(p, 0.9f);
  }
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // An index beyond the scene list gives null, so a caller has to check before using the
  // operation.
  EXPECT_EQ(f.engine->loadSceneAsync(99), nullptr);
}

TEST_F(SceneFiles, BadFilesGiveClearErrorsAndKeepTheOldScene) {
  f.engine->loadSceneNow(0);
  struct Case {
    const char* text;
    // Only a part of the expected text: it is searched for inside what(), so the wording around it
    // may change freely.
    const char* message;
  } cases[] = {
      {R"({"objects": [{"components": [{"type": "Nope"}]}]})", "unknown component type \"Nope\""},
      {R"({"objects": [{"name": "M", "components": [{"type": "Holder", "Gold": "many"}]}]})",
       "M/Holder.Gold: expected a whole number"},
      {R"({"objects": [{"name": "M", "components": [{"type": "Holder", "target": "Missing"}]}]})",
       "nothing at \"Missing\""},
      {R"({"objects": [{"name": "M", "components": [{"type": "Holder", "mat": "@materials/none"}]}]})",
       "@materials/none"},
      {R"({"objects": [)", "parse"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The same file is rewritten for each case and loaded again through index 2.
    f.writeAsset("scenes/bad.json", c.text);
    try {
      f.engine->loadSceneNow(2);
      // Reached only when the load did not throw. ADD_FAILURE records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << "loaded a bad scene";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // Manager exists in scene One and in none of the bad scenes, so finding it shows that the
    // failed load left the old scene in place.
    EXPECT_NE(f.engine->scene().find("Manager"), nullptr);
  }
}

// Each damaged value is refused by the name of what holds it, and a number
// that no float holds is refused rather than read as infinite.
TEST_F(SceneFiles, DamagedEntriesAreRefusedByNameAndNoNumberBecomesInfinite) {
  f.engine->loadSceneNow(0);
  // The message starts with the path of the holder: the object's name, then the component, then
  // the field. An object whose name is itself damaged is called "Object". 1e39 and 1e40 are valid
  // JSON numbers but lie beyond the largest float, about 3.4e38, and would turn infinite if simply
  // converted.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"objects": [{"name": 5}]})", "Object.name: expected text"},
      {R"({"objects": [{"name": "M", "tag": []}]})", "M.tag: expected text"},
      {R"({"objects": [{"name": "M", "template": 5}]})", "M.template: expected text"},
      {R"({"objects": [{"name": "M", "keepAlive": 3}]})", "M.keepAlive: expected true or false"},
      {R"({"objects": [{"name": "M", "components": [{"type": "Holder", "enabled": "no"}]}]})",
       "M/Holder.enabled: expected true or false"},
      {R"({"objects": [{"name": "M", "position": [null, 0, 0]}]})", "M.position: expected [x, y, z]"},
      {R"({"objects": [{"name": "M", "rotation": [1e39, 0, 0]}]})", "M.rotation: expected [x, y, z]"},
      {R"({"objects": [{"name": "M", "scale": [1, -1e300, 1]}]})", "M.scale: expected [x, y, z]"},
      {R"({"objects": [{"name": "M", "components": [{"type": "Holder", "speed": 1e39}]}]})",
       "M/Holder.speed: expected a number"},
      {R"({"objects": [{"name": "M", "components": [{"type": "Holder", "tint": [1, 1, 1e40]}]}]})",
       "M/Holder.tint: expected [r, g, b] or [r, g, b, a]"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    f.writeAsset("scenes/bad.json", c.text);
    try {
      f.engine->loadSceneNow(2);
      ADD_FAILURE() << "loaded a bad scene";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_NE(f.engine->scene().find("Manager"), nullptr);
  }
  // Materials name their damaged value the same way.
  struct Material {
    const char* text;
    const char* message;
  } materials[] = {
      {R"({"color": [1, 0, "red"]})", "color: expected [r, g, b] or [r, g, b, a]"},
      {R"({"color": [1, 0, 1e39, 1]})", "color: expected [r, g, b] or [r, g, b, a]"},
      {R"({"texture": 5})", "texture: expected text"},
      {R"({"emission": 1e39})", "emission: expected a number"},
      {R"({"transparent": "yes"})", "transparent: expected true or false"},
  };
  // Numbers the files bad0, bad1 and so on, so each material is asked for under a name that has
  // not been used before.
  int n = 0;
  for (auto& m : materials) {
    SCOPED_TRACE(m.text);
    const std::string name = "materials/bad" + std::to_string(n++);
    f.writeAsset(name + ".json", m.text);
    std::string error;
    // Unlike a scene load, get does not throw here: it returns null and puts the reason into
    // error, which names both the asset and the damaged value.
    EXPECT_EQ(f.engine->assets().get("@" + name, &error), nullptr);
    EXPECT_NE(error.find("@" + name), std::string::npos) << error;
    EXPECT_NE(error.find(m.message), std::string::npos) << error;
  }
}

TEST_F(SceneFiles, FieldsAndOperationsByName) {
  f.engine->loadSceneNow(0);
  auto& m = *f.engine->scene().find("Manager")->getComponent<Holder>();
  // Each entry is written as text and read back. The order matters: Manager's price list starts
  // empty, so "inner.prices.size" must grow it to 3 before "inner.prices.1" can be written.
  struct Case {
    const char* path;
    const char* set;
    const char* read;
  } cases[] = {
      {"Gold", "42", "42"},           {"speed", "2.5", "2.5"},
      {"flag", "false", "false"},     {"label", "two words", "two words"},
      {"tint", "1,0,0,1", "1,0,0,1"}, {"kind", "0", "0"},
      {"inner.price", "9", "9"},      {"inner.prices.size", "3", "3"},
      {"inner.prices.1", "55", "55"}, {"target", "Canvas", "Canvas"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    engine::writeField(m, c.path, c.set);
    EXPECT_EQ(engine::readField(m, c.path), c.read);
  }
  // A list read without an index gives its length, here the 3 set by the table above.
  EXPECT_EQ(engine::readField(m, "inner.prices"), "3");
  EXPECT_THROW((void)engine::readField(m, "Nope"), engine::FieldError);
  EXPECT_THROW(engine::writeField(m, "Gold", "lots"), engine::FieldError);
  // The list has 3 elements, so index 7 is an error; reading does not grow it.
  EXPECT_THROW((void)engine::readField(m, "inner.prices.7"), engine::FieldError);
  engine::callOperation(m, "Poke", "");
  engine::callOperation(m, "Pick", "12");
  EXPECT_EQ(m.calls, 1);
  EXPECT_EQ(m.lastArg, 12);
  // Pick needs a number, and empty text is refused rather than read as 0, while Poke above takes
  // no argument and gets empty text.
  EXPECT_THROW(engine::callOperation(m, "Pick", ""), engine::FieldError);
  EXPECT_THROW(engine::callOperation(m, "Fly", ""), engine::FieldError);
}

// Follows a click from the pointer events through the button's onClick entry to Manager's Pick. A
// frame is run after each pair of events before the result is checked.
TEST_F(SceneFiles, PointerPressOnAButtonRunsItsBinding) {
  f.engine->loadSceneNow(0);
  auto& m = *f.engine->scene().find("Manager")->getComponent<Holder>();
  auto& in = f.engine->input();
  // A press outside does nothing; a press and release inside clicks.
  in.pointer({engine::PointerEvent::Kind::Down, {50, 50}, 0});
  in.pointer({engine::PointerEvent::Kind::Up, {50, 50}, 0});
  f.engine->runFrames(1);
  EXPECT_EQ(m.lastArg, -1);
  in.pointer({engine::PointerEvent::Kind::Down, {150, 120}, 0});
  // The release is at a different point from the press: a small movement within the button still
  // counts as a click.
  in.pointer({engine::PointerEvent::Kind::Up, {160, 125}, 0});
  f.engine->runFrames(1);
  // The 3 comes from the "argument" text in scenes/one.json.
  EXPECT_EQ(m.lastArg, 3);
  // A hidden button cannot be pressed.
  m.lastArg = -1;
  // Switches off the parent, not the button itself, so the button has to respect the state of what
  // it hangs under.
  f.engine->scene().find("Canvas")->setActive(false);
  in.pointer({engine::PointerEvent::Kind::Down, {150, 120}, 0});
  in.pointer({engine::PointerEvent::Kind::Up, {150, 120}, 0});
  f.engine->runFrames(1);
  EXPECT_EQ(m.lastArg, -1);
}

TEST_F(SceneFiles, AssetNamesCannotLeaveTheAssetFolder) {
  // One case for each rule: no "..", no empty part between slashes, no space, and a leading @ is
  // required.
  for (const char* bad : {"@materials/../../etc/passwd", "@materials//abs", "@materials/a b", "materials/red"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_EQ(f.engine->assets().get(bad, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
  // Shows that a well-formed name still loads, so the refusals above are not just everything
  // failing.
  EXPECT_NE(f.engine->assets().material("@materials/red"), nullptr);
}

}  // namespace

namespace {

// Has one operation for each argument type. The lambda's parameter type decides how the argument
// text is read.
struct Typed : engine::Component {
  VANTOREL_COMPONENT(Typed)
  int32_t i = 0;
  float x = 0;
  bool b = false;
  std::string s;
  engine::Vec3 place{0, 0, 0};
  void describe(engine::Fields& f) override {
    f.field("place", place);
    f.operation("Int", [this](int32_t v) { i = v; });
    f.operation("Float", [this](float v) { x = v; });
    f.operation("Bool", [this](bool v) { b = v; });
    f.operation("Text", [this](const std::string& v) { s = v; });
  }
};

TEST(Operations, ArgumentsKeepTheirType) {
  testing_support::EngineFixture f;
  // Added by its C++ type, so no registration is needed here; that is for types named in files.
  auto& t = f.engine->scene().createObject("T").addComponent<Typed>();
  engine::callOperation(t, "Int", "-7");
  engine::callOperation(t, "Float", "0.33");
  engine::callOperation(t, "Bool", "true");
  // Begins like a number on purpose: a string operation must receive the whole text, not the 0.5
  // at its front.
  engine::callOperation(t, "Text", "0.5 and more");
  EXPECT_EQ(t.i, -7);
  EXPECT_FLOAT_EQ(t.x, 0.33f);
  EXPECT_TRUE(t.b);
  EXPECT_EQ(t.s, "0.5 and more");
  // A fraction is refused for an int operation, not cut down to 0.
  EXPECT_THROW(engine::callOperation(t, "Int", "0.5"), engine::FieldError);
  EXPECT_THROW(engine::callOperation(t, "Bool", "maybe"), engine::FieldError);
}

TEST(Fields, TextThatIsNoFiniteNumberIsRefusedAndChangesNothing) {
  testing_support::EngineFixture f;
  auto& o = f.engine->scene().createObject("T");
  auto& t = o.addComponent<Typed>();
  auto& l = o.addComponent<engine::Light>();
  // A value other than zero, so that a refused write which resets the field would be noticed.
  l.intensity = 2;
  // 1e300 is finite as a double but not as a float, so checking for a finite value before
  // narrowing would let it through.
  for (const char* bad : {"nan", "-nan", "inf", "-inf", "1e300"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(engine::callOperation(t, "Float", bad), engine::FieldError);
    EXPECT_THROW(engine::writeField(l, "intensity", bad), engine::FieldError);
    // Only the middle part is bad, as in "1,nan,2". If parts were stored as they were read,
    // place.x would already be 1, which the check after the loop would catch.
    EXPECT_THROW(engine::writeField(t, "place", std::string("1,") + bad + ",2"), engine::FieldError);
  }
  EXPECT_EQ(t.x, 0.0f);
  EXPECT_EQ(t.place, engine::Vec3(0, 0, 0));
  EXPECT_EQ(l.intensity, 2.0f);
  engine::writeField(l, "intensity", "1e30");  // large, but a float
  EXPECT_EQ(l.intensity, 1e30f);
}

}  // namespace

namespace {

/// A data asset with a number field, as the game's data assets have.
struct Tuning : engine::DataAsset {
  VANTOREL_ASSET(Tuning)
  int32_t amount = 0;
  void describe(engine::Fields& f) override { f.field("amount", amount); }
};

// Covers a template that holds itself directly (loop) and two that hold each other (ping and
// pong). Without the refusal, building either would go on without end.
TEST_F(SceneFiles, TemplatesThatContainThemselvesAreRefused) {
  f.writeAsset("templates/loop.json", R"({"name": "Loop", "children": [{"template": "@templates/loop"}]})");
  f.writeAsset("templates/ping.json", R"({"name": "Ping", "children": [{"template": "@templates/pong"}]})");
  f.writeAsset("templates/pong.json", R"({"name": "Pong", "children": [{"template": "@templates/ping"}]})");
  for (const char* ref : {"@templates/loop", "@templates/ping"}) {
    SCOPED_TRACE(ref);
    f.writeAsset("scenes/bad.json", std::string(R"({"objects": [{"name": "Top", "template": ")") + ref + "\"}]}");
    try {
      f.engine->loadSceneNow(2);
      ADD_FAILURE() << "loaded a template that contains itself";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("contains itself"), std::string::npos) << e.what();
    }
    EXPECT_EQ(f.engine->scene().find("Top"), nullptr);
    // The template asset can still be fetched; it is making a copy that throws, so code that
    // instantiates at run time must expect it too.
    auto* tpl = f.engine->assets().templ(ref);
    ASSERT_NE(tpl, nullptr);
    EXPECT_THROW(f.engine->scene().instantiate(*tpl), std::exception);
  }
  // The same template twice side by side, or nested under another, is fine.
  f.writeAsset("scenes/bad.json", R"({"objects": [{"name": "A", "template": "@templates/car"},
                                                  {"name": "B", "template": "@templates/car"}]})");
  // bad.json now holds a valid scene, so this load must succeed: the same template twice, each
  // with wheels nested inside, is repetition and not a cycle.
  f.engine->loadSceneNow(2);
  EXPECT_NE(f.engine->scene().find("B/FR/Wheel"), nullptr);
}

TEST_F(SceneFiles, NumbersBeyondTheirFieldAreRefusedNotWrapped) {
  // Needed before a data file can name "Tuning" as its type.
  engine::TypeRegistry::addAsset<Tuning>();
  struct Case {
    // Pasted into the JSON without quotes, so it is parsed as a number. Cut to 32 bits, 3000000000
    // would become -1294967296, and 18446744073709551615, which is 2^64 - 1, would become -1.
    const char* value;
    const char* message;
  } cases[] = {
      {"18446744073709551615", "M/Holder.Gold: expected a 32-bit number"},
      {"9223372036854775808", "M/Holder.Gold: expected a 32-bit number"},
      {"3000000000", "M/Holder.Gold: expected a 32-bit number"},
  };
  f.engine->loadSceneNow(0);
  for (auto& c : cases) {
    SCOPED_TRACE(c.value);
    f.writeAsset(
        "scenes/bad.json",
        std::string(R"({"objects": [{"name": "M", "components": [{"type": "Holder", "Gold": )") + c.value + "}]}]}");
    try {
      f.engine->loadSceneNow(2);
      ADD_FAILURE() << "loaded Gold = " << f.engine->scene().find("M")->getComponent<Holder>()->Gold;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Data assets check their numbers the same way.
  for (const char* bad : {"3000000000", "18446744073709551615", "1e10", "2.5", "\"7\""}) {
    SCOPED_TRACE(bad);
    // The hash turns each value into a file name of its own made of digits, since values such as
    // "2.5" or a quoted "7" would not do as asset names.
    const std::string name = std::string("tuning") + std::to_string(std::hash<std::string>{}(bad));
    f.writeAsset("data/" + name + ".json", std::string(R"({"type": "Tuning", "amount": )") + bad + "}");
    std::string error;
    auto* asset = f.engine->assets().get("@data/" + name, &error);
    // The streamed text is evaluated only when the check fails, so the null asset expected here is
    // not dereferenced.
    EXPECT_EQ(asset, nullptr) << "amount = " << dynamic_cast<Tuning*>(asset)->amount;
    EXPECT_NE(error.find("amount"), std::string::npos) << error;
  }
  // The lowest 32-bit value is still in range, so the limit check must include it.
  f.writeAsset("data/fine.json", R"({"type": "Tuning", "amount": -2147483648})");
  auto* fine = dynamic_cast<Tuning*>(f.engine->assets().get("@data/fine"));
  ASSERT_NE(fine, nullptr);
  EXPECT_EQ(fine->amount, INT32_MIN);
}

TEST_F(SceneFiles, AssetKindsCannotLeaveTheAssetFolderEither) {
  // Files beside the asset folder, reachable only through a kind of "..":
  // they must not even be opened (a parse error would show they were read).
  const auto beside = f.engine->options().assets.parent_path();
  // The content is not JSON, so opening either file would give a parse error instead of the "not
  // an asset name" checked below.
  testing_support::writeFile(beside / "outside.json", "not json");
  testing_support::writeFile(beside / "materials" / "x.json", "not json");
  // The kind, the part before the first slash, is held to the same rules as the name.
  // "@./materials/red" would lead to a real asset and is still refused.
  for (const char* bad : {"@../outside", "@../materials/x", "@./materials/red", "@mat erials/red"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_EQ(f.engine->assets().get(bad, &error), nullptr);
    EXPECT_NE(error.find("not an asset name"), std::string::npos) << error;
  }
}

}  // namespace
