// The control component tree: the list of control components below a node,
// the drive request that walks it (its own evaluation first, itself before
// its children, the first child short of the target stopping the walk), the
// drive hook on "drive_state", the visitors, and trees built from the
// configuration by the node factory.

#include "products/treatment_room/ControlComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/NodeFactory.h"
#include "formats/FormatXML.h"
#include "support/ClockedTest.h"

namespace {

using test::named;

// A control component that notes each call of its three operations in a
// shared log ("<name> drive <target>", "<name> evaluate <dt>", "<name>
// simulate <dt>"), and may move its own state in its evaluation step.
class NotingControl : public ControlComponent {
 public:
  NotingControl(const VTree& tree, std::vector<std::string>& log) : ControlComponent(tree), log_(log) {}

  void simulate(double dt) override {
    log_.push_back(name.get() + " simulate " + std::to_string(dt));
    ControlComponent::simulate(dt);
  }
  bool driveState(double dt, StringView target) override {
    log_.push_back(name.get() + " drive " + target.str());
    return ControlComponent::driveState(dt, target);
  }
  void evaluateDeltaState(double dt) override {
    log_.push_back(name.get() + " evaluate " + std::to_string(dt));
    if (!reaches.empty()) state.value.set(reaches);
    ControlComponent::evaluateDeltaState(dt);
  }

  // The state its evaluation step sets; none when empty.
  std::string reaches;

 private:
  std::vector<std::string>& log_;
};

// top with the children second, first (in that declaration order) and a
// plain IO; first has the child leaf.
struct ControlTree : test::ClockedTest {
  std::vector<std::string> log;
  NotingControl top{named(nullptr, "top"), log};
  NotingControl second{named(&top, "second"), log};
  AnalogIO level{named(&top, "level")};
  NotingControl first{named(&top, "first"), log};
  NotingControl leaf{named(&first, "leaf"), log};

  void setAll(const char* text) {
    for (NotingControl* control : {&top, &second, &first, &leaf}) control->state.value.set(text);
  }
  std::vector<std::string> drives() const {
    std::vector<std::string> out;
    for (const std::string& entry : log)
      if (entry.find(" drive ") != std::string::npos) out.push_back(entry);
    return out;
  }
};

TEST_F(ControlTree, StatesAndTheListOfControlComponents) {
  EXPECT_TRUE(top.components().empty());
  top.init();
  // Declaration order, not name order; the IO is not a control component.
  EXPECT_EQ(top.components(), (std::vector<ControlComponent*>{&second, &first}));
  EXPECT_EQ(first.components(), (std::vector<ControlComponent*>{&leaf}));
  EXPECT_TRUE(leaf.components().empty());
  // The base's list of sub-components is still the control loop's.
  EXPECT_EQ(top.Component::components().size(), 2u);

  // One "state": the component's own, shown, with its default.
  EXPECT_EQ(top.findChild("state"), &top.state);
  EXPECT_EQ(top.state.getLabel(), "State");
  EXPECT_EQ(top.state.detail.get(), "The current state of the control component.");
  EXPECT_FALSE(top.state.hidden.get());
  EXPECT_EQ(top.state.value.get(), "reset");
  EXPECT_EQ(top.drive_state.getLabel(), "Drive State");
  EXPECT_EQ(top.drive_state.detail.get(), "The target state that the controller will try to achieve if possible.");
  EXPECT_EQ(top.drive_state.value.get(), "reset");
  // Starting drives nothing, and the defaults already agree.
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(top.driveToTarget(0.0));
}

TEST_F(ControlTree, DriveToTargetIsTrueWhenEveryStateHoldsTheDriveState) {
  top.init();
  setAll("on");
  top.drive_state.value.set("on");
  log.clear();
  EXPECT_TRUE(top.driveToTarget(0.0));
  // Each one evaluates itself, then is tested, then drives its children.
  EXPECT_EQ(drives(), (std::vector<std::string>{"top drive on", "second drive on", "first drive on", "leaf drive on"}));

  // The deepest one short of the target makes the whole walk false.
  leaf.state.value.set("off");
  EXPECT_FALSE(top.driveToTarget(0.0));
  // The same bytes and length: a prefix is no match.
  leaf.state.value.set("o");
  EXPECT_FALSE(top.driveToTarget(0.0));
  leaf.state.value.set("on ");
  EXPECT_FALSE(top.driveToTarget(0.0));
}

TEST_F(ControlTree, ADriveStateItsOwnStateDoesNotHoldDrivesNoChild) {
  top.init();
  setAll("reset");
  log.clear();
  top.drive_state.value.set("beam");
  EXPECT_EQ(log, (std::vector<std::string>{"top drive beam", "top evaluate 0.000000", "second evaluate 0.000000",
                                           "first evaluate 0.000000", "leaf evaluate 0.000000"}));
  // An equal text is no change: no second drive.
  log.clear();
  top.drive_state.value.set("beam");
  EXPECT_TRUE(log.empty());
}

TEST_F(ControlTree, TheFirstChildShortOfTheTargetStopsTheWalk) {
  top.init();
  setAll("on");
  second.state.value.set("off");
  log.clear();
  EXPECT_FALSE(top.driveState(0.5, "on"));
  EXPECT_EQ(drives(), (std::vector<std::string>{"top drive on", "second drive on"}));
  // The time step is passed on unchanged.
  EXPECT_NE(std::find(log.begin(), log.end(), "second evaluate 0.500000"), log.end());
}

TEST_F(ControlTree, OnlyChangesAfterTheStartDrive) {
  // Configured, or set during the start passes before the node is
  // initialised: no drive.
  NotingControl configured{named(&top, "configured").set("drive_state/value", "on"), log};
  top.init0();
  top.init1();
  top.init2();
  top.drive_state.value.set("early");
  leaf.drive_state.value.set("early");
  top.init3();
  EXPECT_EQ(configured.drive_state.value.get(), "on");
  EXPECT_EQ(top.drive_state.value.get(), "early");
  EXPECT_TRUE(log.empty());
  first.drive_state.value.set("later");
  EXPECT_EQ(drives(), (std::vector<std::string>{"first drive later"}));
}

TEST_F(ControlTree, AnOwnEvaluationRunsBeforeTheReachedTest) {
  top.init();
  setAll("reset");
  top.reaches = "ready";
  log.clear();
  // top reaches "ready" in its own step, then its children are asked.
  EXPECT_FALSE(top.driveState(0.0, "ready"));
  EXPECT_EQ(top.state.value.get(), "ready");
  EXPECT_EQ(drives(), (std::vector<std::string>{"top drive ready", "second drive ready"}));
  for (NotingControl* control : {&second, &first, &leaf}) control->reaches = "ready";
  EXPECT_TRUE(top.driveState(0.0, "ready"));
}

TEST_F(ControlTree, AnUnsetStateNeverCountsAsReached) {
  // Before the start passes the state has never been set: its text is empty,
  // and still an empty target is not reached.
  ASSERT_TRUE(leaf.state.isUnset());
  EXPECT_FALSE(leaf.driveState(0.0, ""));
  EXPECT_FALSE(leaf.driveState(0.0, "reset"));
  leaf.state.value.set("");
  EXPECT_TRUE(leaf.driveState(0.0, ""));
}

TEST_F(ControlTree, WalksAndVisitorsGoInOrder) {
  top.init();
  log.clear();
  top.simulate(0.25);
  EXPECT_EQ(log, (std::vector<std::string>{"top simulate 0.250000", "second simulate 0.250000",
                                           "first simulate 0.250000", "leaf simulate 0.250000"}));
  log.clear();
  top.evaluateDeltaState(1.0);
  EXPECT_EQ(log, (std::vector<std::string>{"top evaluate 1.000000", "second evaluate 1.000000",
                                           "first evaluate 1.000000", "leaf evaluate 1.000000"}));

  std::vector<ControlComponent*> visited;
  top.forEachControlComponent([&](ControlComponent* control) { visited.push_back(control); });
  EXPECT_EQ(visited, (std::vector<ControlComponent*>{&second, &first}));

  const std::function<void(ControlComponent*)> empty;
  EXPECT_THROW(top.forEachControlComponent(empty), std::bad_function_call);
  EXPECT_NO_THROW(leaf.forEachControlComponent(empty));
}

// --- from the configuration ------------------------------------------------------

struct ConfiguredControlTree : test::ClockedTest {
  std::unique_ptr<Node> top;

  void TearDown() override {
    if (top) {
      top->stop();
      top->deleteDynamicChildren();
    }
    top.reset();
    ClockedTest::TearDown();
  }
  ControlComponent* build(const std::string& xml) {
    FormatXML format(xml);
    top.reset(dynamic_cast<Node*>(format.flushToVertex(nullptr)));
    if (!top) return nullptr;
    top->init();
    return dynamic_cast<ControlComponent*>(top.get());
  }
  ControlComponent* at(const char* path) { return dynamic_cast<ControlComponent*>(top->findPath(path)); }
};

TEST_F(ConfiguredControlTree, BothKeysBuildOne) {
  EXPECT_TRUE(NodeFactory::has("control_component"));
  EXPECT_TRUE(NodeFactory::has("ControlComponent"));
  ControlComponent* control = build(R"(<ControlComponent name="unit"><control_component name="part"/>
    <analog_io name="level"/></ControlComponent>)");
  ASSERT_NE(control, nullptr);
  ASSERT_NE(at("part"), nullptr);
  EXPECT_EQ(control->components(), (std::vector<ControlComponent*>{at("part")}));
}

TEST_F(ConfiguredControlTree, ThreeLevelsDrive) {
  ControlComponent* plant = build(R"(<control_component name="plant" label="Plant">
    <drive_state value="running"/>
    <state value="running"/>
    <control_component name="pumps">
      <state value="running"/>
      <control_component name="pump_a"><state value="running"/></control_component>
      <control_component name="pump_b"><state value="stopped"/></control_component>
    </control_component>
    <control_component name="valves">
      <state value="running"/>
      <control_component name="valve_1"><state value="running"/></control_component>
    </control_component>
  </control_component>)");
  ASSERT_NE(plant, nullptr);
  ControlComponent* pumps = at("pumps");
  ASSERT_NE(pumps, nullptr);
  ASSERT_NE(at("valves"), nullptr);
  EXPECT_EQ(plant->components(), (std::vector<ControlComponent*>{pumps, at("valves")}));
  EXPECT_EQ(pumps->components(), (std::vector<ControlComponent*>{at("pumps/pump_a"), at("pumps/pump_b")}));
  EXPECT_EQ(plant->drive_state.value.get(), "running");

  // pump_b is short of the target: the walk fails there.
  EXPECT_FALSE(plant->driveToTarget(0.0));
  at("pumps/pump_b")->state.value.set("running");
  EXPECT_TRUE(plant->driveToTarget(0.0));
  // Any level short of it fails the top, and a middle level alone sees only
  // its own subtree.
  at("valves/valve_1")->state.value.set("stopped");
  EXPECT_FALSE(plant->driveToTarget(0.0));
  EXPECT_TRUE(pumps->driveState(0.0, "running"));
}

}  // namespace
