// Components' lifecycle, weak references and destruction as game code relies on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/assets.h"
#include "engine/fields.h"
#include "support/engine_fixture.h"

namespace {

using testing_support::EngineFixture;

// Calls destroy() from within update() and looks at the reference again straight after, which
// shows whether the object outlives the call.
struct Killer : engine::Component {
  VANTOREL_COMPONENT(Killer)
  engine::Ref<engine::SceneObject> victim;
  // Starts false, so finding it true also proves that update() ran and had a victim.
  bool stillThereAfterDestroy = false;
  void update() override {
    // Once the victim is gone the reference reads null, so later frames do nothing.
    if (auto* v = victim.get()) {
      scene().destroy(*v);
      stillThereAfterDestroy = victim.get() != nullptr;
    }
  }
};

/// Records every hook it gets, with its name.
class Recorder : public engine::Component {
  VANTOREL_COMPONENT(Recorder)
 public:
  // Not owned. The list has to outlive the component, since onDisable and onDestroy still write to
  // it during teardown.
  std::vector<std::string>* log = nullptr;
  std::string tag = "r";
  void note(const std::string& hook) {
    // Without a list the hooks stay silent, which lets the lookup tests use a plain Recorder.
    if (log) log->push_back(tag + "." + hook);
  }
  void awake() override { note("awake"); }
  void onEnable() override { note("onEnable"); }
  void start() override { note("start"); }
  void fixedUpdate() override { note("fixedUpdate"); }
  void update() override { note("update"); }
  void lateUpdate() override { note("lateUpdate"); }
  void onDisable() override { note("onDisable"); }
  void onDestroy() override { note("onDestroy"); }
};

/// A recorder that logs from construction, so it sees awake and onEnable.
struct Logged : Recorder {
  Logged(std::vector<std::string>* l, std::string t) {
    // Set here because addComponent() calls awake and onEnable before it returns; a list assigned
    // afterwards would miss both.
    log = l;
    tag = std::move(t);
  }
};

int count(const std::vector<std::string>& log, const std::string& entry) {
  // Entries must match as a whole, tag included, so recorders with different tags can share a
  // list.
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

TEST(Lifecycle, AwakeAndEnableAtOnceStartBeforeFirstUpdate) {
  std::vector<std::string> log;  // outlives the engine, whose teardown still logs
  EngineFixture f;
  auto& b = f.engine->scene().createObject("B");
  // A component added with the log set in its constructor path sees awake then onEnable at once.
  b.addComponent<Logged>(&log, "w");
  ASSERT_EQ(log, (std::vector<std::string>{"w.awake", "w.onEnable"}));
  f.engine->runFrames(1);
  auto firstUpdate = std::find(log.begin(), log.end(), "w.update");
  auto startAt = std::find(log.begin(), log.end(), "w.start");
  ASSERT_NE(firstUpdate, log.end());
  // If start was never logged, startAt is the end of the list and this fails too, so it needs no
  // check of its own.
  EXPECT_LT(startAt, firstUpdate);
  EXPECT_EQ(count(log, "w.start"), 1);
  f.engine->runFrames(3);
  EXPECT_EQ(count(log, "w.start"), 1);
  // One frame before and three after make four updates, while start stays at one.
  EXPECT_EQ(count(log, "w.update"), 4);
  EXPECT_EQ(count(log, "w.lateUpdate"), 4);
}

TEST(Lifecycle, DestroyIsDeferredToTheEndOfTheFrameAndRefsReadEmpty) {
  std::vector<std::string> log;  // outlives the engine, whose teardown still logs
  EngineFixture f;
  auto& victim = f.engine->scene().createObject("Victim");
  victim.addComponent<Logged>(&log, "v");
  // Only its parent is destroyed, so its reference going empty shows that the destruction reaches
  // down the tree.
  auto& child = f.engine->scene().createObject("Child", &victim.node());
  engine::Ref<engine::SceneObject> childRef(&child);
  engine::Ref<Logged> compRef(victim.getComponent<Logged>());
  auto& k = f.engine->scene().createObject("K").addComponent<Killer>();
  k.victim.reset(&victim);

  f.engine->runFrames(1);
  EXPECT_TRUE(k.stillThereAfterDestroy);  // the object lives until the frame ends
  EXPECT_FALSE(k.victim);
  EXPECT_FALSE(childRef);  // the subtree goes with it
  EXPECT_FALSE(compRef);
  EXPECT_EQ(count(log, "v.onDisable"), 1);
  EXPECT_EQ(count(log, "v.onDestroy"), 1);
  auto dis = std::find(log.begin(), log.end(), "v.onDisable");
  auto des = std::find(log.begin(), log.end(), "v.onDestroy");
  // The two counts above show that both entries exist, so the iterators compare real places in the
  // log.
  EXPECT_LT(dis, des);
  EXPECT_EQ(f.engine->scene().find("Victim"), nullptr);
}

// A component that, as its object goes, moves its child under another living
// object (as a car leaves its skid trail on the road).
class HandsChildOver : public engine::Component {
  VANTOREL_COMPONENT(HandsChildOver)
 public:
  engine::Ref<engine::SceneObject> child, keeper;
  void onDisable() override {
    // Both references are checked because either object may already be gone when the hook runs,
    // for instance while the engine is torn down.
    if (child && keeper) child->node().setParent(&keeper->node());
  }
};

TEST(Lifecycle, APartOfADyingTreeMovedElsewhereByAHookLeavesNoDanglingChild) {
  EngineFixture f;
  auto& scene = f.engine->scene();
  auto& car = scene.createObject("Car");
  auto& trail = scene.createObject("Trail", &car.node());
  auto& keeper = scene.createObject("Keeper");
  auto& hand = car.addComponent<HandsChildOver>();
  hand.child.reset(&trail);
  hand.keeper.reset(&keeper);
  scene.destroy(car);
  f.engine->runFrames(2);
  // The trail was below the car when destroy() was called and dies with it, although the hook has
  // since moved it. Its new parent must drop it as well.
  EXPECT_EQ(keeper.node().childCount(), 0u) << "the keeper holds nothing dead";
  scene.destroy(keeper);  // its subtree is walked again: nothing freed in it
  f.engine->runFrames(2);
  EXPECT_EQ(scene.find("Keeper"), nullptr);
}

TEST(Lifecycle, DestroyImmediateAndDelayedDestroy) {
  EngineFixture f;
  auto& a = f.engine->scene().createObject("A");
  engine::Ref<engine::SceneObject> ra(&a);
  f.engine->scene().destroyImmediate(a);
  // No frame has run in between, unlike with destroy().
  EXPECT_FALSE(ra);

  auto& b = f.engine->scene().createObject("B");
  engine::Ref<engine::SceneObject> rb(&b);
  // After 0.4 s the object must still be there; after 0.4 + 0.2 = 0.6 s the delay of 0.5 s has
  // passed.
  f.engine->scene().destroy(b, 0.5);
  f.engine->runSeconds(0.4);
  EXPECT_TRUE(rb);
  f.engine->runSeconds(0.2);
  EXPECT_FALSE(rb);

  // Delays are scaled time: nothing goes while the game is paused.
  auto& c = f.engine->scene().createObject("C");
  engine::Ref<engine::SceneObject> rc(&c);
  f.engine->scene().destroy(c, 0.1);
  f.engine->time().timeScale = 0;
  // Ten times the delay, so a countdown in unscaled time would have ended long before.
  f.engine->runSeconds(1);
  EXPECT_TRUE(rc);
  f.engine->time().timeScale = 1;
  f.engine->runSeconds(0.2);
  EXPECT_FALSE(rc);
}

TEST(Lifecycle, DeactivationStopsPerFrameCallsAndReactivationEnables) {
  std::vector<std::string> log;  // outlives the engine, whose teardown still logs
  EngineFixture f;
  auto& parent = f.engine->scene().createObject("P");
  auto& child = f.engine->scene().createObject("C", &parent.node());
  child.addComponent<Logged>(&log, "c");
  f.engine->runFrames(1);
  // Only the parent is switched off; the child's component is disabled with it at once, before the
  // next frame.
  parent.setActive(false);
  EXPECT_FALSE(child.activeInHierarchy());
  EXPECT_EQ(count(log, "c.onDisable"), 1);
  // Taken as a baseline, so the checks below do not depend on how many updates came before.
  int updates = count(log, "c.update");
  f.engine->runFrames(5);
  EXPECT_EQ(count(log, "c.update"), updates);
  parent.setActive(true);
  // The first onEnable came when the component was added, the second from this reactivation; awake
  // is not repeated.
  EXPECT_EQ(count(log, "c.onEnable"), 2);
  EXPECT_EQ(count(log, "c.awake"), 1);
  f.engine->runFrames(1);
  EXPECT_EQ(count(log, "c.update"), updates + 1);
}

TEST(Lifecycle, ObjectCreatedInactiveWakesWhenActivated) {
  std::vector<std::string> log;  // outlives the engine, whose teardown still logs
  EngineFixture f;
  auto& o = f.engine->scene().createObject("O");
  o.setActive(false);
  o.addComponent<Logged>(&log, "o");
  // On an inactive object even awake is held back, not just onEnable.
  EXPECT_TRUE(log.empty());
  o.setActive(true);
  // Both hooks come from setActive() itself, with no frame in between.
  EXPECT_EQ(log, (std::vector<std::string>{"o.awake", "o.onEnable"}));
}

TEST(Identity, NumbersAreUniqueNonNegativeAndFindable) {
  EngineFixture f;
  // Objects and their nodes share one set, so their numbers may not overlap either: 100 objects
  // give 200 different ids. The second member of insert()'s result is false for a duplicate.
  std::set<int32_t> ids;
  std::vector<engine::SceneObject*> objs;
  for (int i = 0; i < 100; ++i) {
    auto& o = f.engine->scene().createObject("o" + std::to_string(i));
    objs.push_back(&o);
    EXPECT_GE(o.id(), 0);
    EXPECT_TRUE(ids.insert(o.id()).second);
    EXPECT_TRUE(ids.insert(o.node().id()).second);
  }
  EXPECT_EQ(engine::Registry::find(objs[42]->id()), objs[42]);
  auto m = std::make_shared<engine::Material>();
  m->color = {1, 0, 0, 1};
  auto copy = m->copy();
  EXPECT_NE(copy->id(), m->id());
  EXPECT_EQ(copy->color, m->color);
  auto all = engine::Material::allLoaded();
  EXPECT_NE(std::find(all.begin(), all.end(), m.get()), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), copy.get()), all.end());
  // Read before the reset, after which the pointer is empty. Nothing else may own the copy, the
  // list from allLoaded() included, or the lookup below would still find it.
  int32_t gone = copy->id();
  copy.reset();
  EXPECT_EQ(engine::Registry::find(gone), nullptr);
}

TEST(Lookup, ByTypeAndByTagSkipInactive) {
  EngineFixture f;
  auto& a = f.engine->scene().createObject("A");
  a.tag = "CarPlayer";
  a.addComponent<Recorder>();
  auto& b = f.engine->scene().createObject("B");
  b.tag = "CarPlayer";
  b.addComponent<Recorder>();
  // Both objects carry the tag; the one created first is returned until it is switched off.
  EXPECT_EQ(f.engine->scene().findWithTag("CarPlayer"), &a);
  EXPECT_EQ(f.engine->scene().findObjectOfType<Recorder>(), a.getComponent<Recorder>());
  a.setActive(false);
  EXPECT_EQ(f.engine->scene().findWithTag("CarPlayer"), &b);
  EXPECT_EQ(f.engine->scene().findObjectsOfType<Recorder>().size(), 1u);
  EXPECT_EQ(f.engine->scene().find("A"), &a);  // paths find inactive objects too
}

/// On its first update, adds a recorder to an older object and makes a new
/// object with one: the walk reaches the new one later in the same pass, the
/// older object's in the next frame (it stands before the one being called).
struct Adder : Recorder {
  VANTOREL_COMPONENT(Adder)
  engine::SceneObject* older = nullptr;
  bool done = false;
  void update() override {
    Recorder::update();
    if (done) return;
    done = true;
    auto& o = older->addComponent<Recorder>();
    o.log = log;
    o.tag = "older";
    auto& n = scene().createObject("New").addComponent<Recorder>();
    n.log = log;
    n.tag = "new";
  }
};

TEST(Walks, CreationOrderHoldsThroughAddsDisablesAndDestructionsDuringAWalk) {
  std::vector<std::string> log;
  EngineFixture f;
  engine::Scene& scene = f.engine->scene();
  auto& first = scene.createObject("First");
  auto& a = first.addComponent<Recorder>();
  a.log = &log;
  a.tag = "a";
  auto& second = scene.createObject("Second");
  auto& adder = second.addComponent<Adder>();
  adder.log = &log;
  adder.tag = "adder";
  adder.older = &first;
  auto& c = scene.createObject("Third").addComponent<Recorder>();
  c.log = &log;
  c.tag = "c";
  f.engine->runFrames(2);  // starts on the first, updates on both
  auto updates = [&] {
    std::vector<std::string> u;
    for (auto& e : log)
      if (e.ends_with(".update")) u.push_back(e.substr(0, e.size() - 7));
    log.clear();
    return u;
  };
  // Frame 1 makes "older" and "new"; neither has started, so neither updates
  // in that frame. Frame 2: every one in creation order, the older object's
  // new component right after its first.
  updates();
  f.engine->runFrames(1);
  EXPECT_EQ(updates(), (std::vector<std::string>{"a", "older", "adder", "c", "new"}));
  // Disabled, then enabled again: back in its place, not at the end.
  a.setEnabled(false);
  f.engine->runFrames(1);
  EXPECT_EQ(updates(), (std::vector<std::string>{"older", "adder", "c", "new"}));
  a.setEnabled(true);
  second.setActive(false);
  f.engine->runFrames(1);
  EXPECT_EQ(updates(), (std::vector<std::string>{"a", "older", "c", "new"}));
  second.setActive(true);
  scene.destroyImmediate(c.sceneObject());
  f.engine->runFrames(1);
  EXPECT_EQ(updates(), (std::vector<std::string>{"a", "older", "adder", "new"}));
}

struct Base : engine::Component {
  VANTOREL_COMPONENT(Base)
};
struct Derived : Base {
  VANTOREL_COMPONENT(Derived)
};

TEST(Lookup, ATypeListFollowsAddsRemovalsAndActivation) {
  EngineFixture f;
  engine::Scene& scene = f.engine->scene();
  auto& x = scene.createObject("X");
  Base& b = x.addComponent<Base>();
  EXPECT_EQ(scene.findObjectsOfType<Base>(), (std::vector<Base*>{&b}));  // the list is made here
  auto& y = scene.createObject("Y");
  Derived& d = y.addComponent<Derived>();
  Base& b2 = x.addComponent<Base>();  // an older object's: before the newer object's
  EXPECT_EQ(scene.findObjectsOfType<Base>(), (std::vector<Base*>{&b, &b2, &d})) << "a base type finds derived ones";
  EXPECT_EQ(scene.findObjectsOfType<Derived>(), (std::vector<Derived*>{&d}));
  b.setEnabled(false);
  EXPECT_EQ(scene.findObjectsOfType<Base>().size(), 3u) << "disabled components are still found";
  x.setActive(false);
  EXPECT_EQ(scene.findObjectsOfType<Base>(), (std::vector<Base*>{&d})) << "inactive objects are not";
  EXPECT_EQ(scene.findObjectOfType<Base>(), &d);
  x.setActive(true);
  scene.destroyImmediate(b2);
  scene.destroyImmediate(y);
  EXPECT_EQ(scene.findObjectsOfType<Base>(), (std::vector<Base*>{&b}));
  EXPECT_EQ(scene.findObjectOfType<Derived>(), nullptr);
  f.engine->runFrames(1);  // the memory goes; the lists hold nothing of it
  EXPECT_EQ(scene.findObjectsOfType<Base>(), (std::vector<Base*>{&b}));
}

}  // namespace
