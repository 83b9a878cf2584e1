// The process controllers' base: its children and their texts, the session
// commands with their notifications, the buttons, the permits and the
// protected settings, the register lock, the control points, the tick
// divisor and timeslices, the acquisition windows and the pages.

#include "products/controls/ControllerBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ControllerFixture.h"
#include "core/AdminManager.h"
#include "core/ProcessSignalNode.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/Device.h"
#include "formats/HTML.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;
using test::ControllerTest;
using test::kActive;
using test::kComplete;
using test::kIdle;
using test::kNoBlock;
using test::kStopped;
using test::named;

std::string text_of(const IOBase& io) {
  std::string out;
  // An IO without a value field gives an empty text, so a wrong row in a table of expected texts
  // fails its comparison instead of crashing the test.
  if (const FieldBase* field = io.valueField()) field->appendText(out);
  return out;
}

TEST_F(ControllerTest, BareControllerIsInErrorAndTurnsAStartIntoAStop) {
  ControllerBase bare(named(&root, "bare"), root.admin, table);
  root.init();
  // Drops whatever the start passes recorded, so the comparison further down sees just the calls
  // made by start().
  root.take();
  EXPECT_TRUE(bare.isError());
  // The base's own command queries do not follow "pru_command_state": the command rests at 3, for
  // which SessionController answers isResetCommanded() with true, while the bare base answers
  // false. A product controller has to override them to get useful answers.
  for (bool answer : {bare.isIdle(), bare.isActive(), bare.isComplete(), bare.isStopped(), bare.isPauseCommanded(),
                      bare.isStartCommanded(), bare.isStopCommanded(), bare.isResetCommanded(), bare.isStartAllowed()})
    EXPECT_FALSE(answer);
  EXPECT_TRUE(bare.isStartDisabled());
  // Without points the count is 1, not 0. Code that reads it cannot take a count of 1 as proof
  // that a point is loaded; the table's rows or "points_valid" tell that.
  EXPECT_EQ(bare.control_point_count.value.get(), 1u);
  EXPECT_FALSE(bare.registersLocked());

  // In mode "stops" a start posts nothing, so the one message expected below proves that start()
  // went down the path of a stop and did not merely write the code 2.
  bare.notification_mode.value.set("stops");
  bare.start();
  EXPECT_EQ(bare.pru_command_state.value.get(), 2u);
  EXPECT_EQ(root.take(), std::vector<std::string>{"post fault Stopped Session"});
  // Pause and stop stay enabled in error.
  EXPECT_FALSE(bare.pause_button.readonly.get());
  EXPECT_FALSE(bare.stop_button.readonly.get());
  EXPECT_TRUE(bare.start_button.readonly.get());
  bare.stop();
}

TEST_F(ControllerTest, ChildrenCarryTheirTexts) {
  make(VTree().set("label", "Dose").set("icon", "prescription"));
  ControllerBase& c = *controller;
  // The field `value` has three meanings: a text is compared with the IO's own text, "-" demands
  // that the IO is unset, and null leaves the value unchecked, as for the buttons and the measured
  // times.
  struct Case {
    const IOBase* io;
    const char* name;
    const char* label;
    const char* value;  // "-" for unset
    const char* units;
    const char* store;
    const char* permissions;
    bool readonly;
  };
  // The order of the rows is tested too, because their names build the expected list of children.
  // A new child of the controller needs its row at the place where the constructor makes it, not
  // at the end.
  const std::vector<Case> cases = {
      {&c.pru_command_state, "pru_command_state", "PRU Command State", "3", "", "", "", true},
      {&c.pru_state, "pru_state", "PRU State", "0", "", "", "", true},
      {&c.progress, "progress", "Progress", "0", "", "", "", true},
      {&c.point_progress, "point_progress", "Point Progress", "0", "", "", "", true},
      {&c.delta_time, "delta_time", "Delta Time", "0", "\u00b5s", "", "", true},
      {&c.time_elapsed, "time_elapsed", "Time Elapsed", nullptr, "s", "accumulation", "", true},
      {&c.time_active, "time_active", "Time Active", "0", "s", "accumulation", "", true},
      {&c.clear_faults_button, "clear_faults_button", "Clear Faults", nullptr, "", "", "", false},
      {&c.start_button, "start_button", "Start", nullptr, "", "", "", false},
      {&c.pause_button, "pause_button", "Pause", nullptr, "", "", "", false},
      {&c.stop_button, "stop_button", "Stop", nullptr, "", "", "", false},
      {&c.reset_button, "reset_button", "Reset", nullptr, "", "", "", false},
      {&c.control_point_count, "control_point_count", "Control Point Count", "1", "", "", "", true},
      {&c.control_point_index, "control_point_index", "Control Point Index", "0", "", "", "", true},
      {&c.point_layer_id, "point_layer_id", "Layer ID", "0", "", "", "", true},
      {&c.points_valid, "points_valid", "Points Valid", "false", "", "", "", false},
      {&c.load_points_on_reset, "load_points_on_reset", "Load Points On Reset", "true", "", "config", "", false},
      {&c.notification_mode, "notification_mode", "Notification Mode", "none", "", "config", "protected", false},
      {&c.reset_notification_mode, "reset_notification_mode", "Reset Notifications", "none", "", "config",
       "protected", false},
      {&c.ready_permit, "ready_permit", "Ready Permit", "true", "", "", "", true},
      {&c.stopping_permit, "stopping_permit", "Stopping Permit", "true", "", "", "", true},
      {&c.pausing_permit, "pausing_permit", "Pausing Permit", "true", "", "", "", true},
      {&c.acquisition_enabled, "acquisition_enabled", "Acquisition Enabled", "false", "", "config", "protected",
       false},
      {&c.evaluation_time, "evaluation_time", "Evaluation Time", nullptr, "\u03bcs", "", "", true},
      {&c.timestamp_zero, "timestamp_zero", "Timestamp Zero", nullptr, "ns", "", "", true},
      {&c.time_active_zero, "time_active_zero", "Time Active Zero", "-", "us", "", "", true},
      {&c.time_zero_compensation, "time_zero_compensation", "Time Zero Compensation", "-", "us", "", "", true},
      {&c.timeslice_count, "timeslice_count", "Timeslice Count", "0", "", "", "", true},
      {&c.timeslice_stopped_max, "timeslice_stopped_max", "Timeslice Stopped Max", "10", "", "config", "protected",
       false},
      {&c.timeslice_row_index, "timeslice_row_index", "Timeslice Row Index", "0", "", "", "", true},
      {&c.evaluate_period, "evaluate_period", "Evaluate Period", "1", "ms", "", "protected", false},
  };
  // Children in the order the constructor makes them.
  std::vector<std::string> order;
  for (const Node* child : c.childrenByIndex<Node>()) order.push_back(child->getName());
  std::vector<std::string> expected_order;
  for (const Case& k : cases) expected_order.push_back(k.name);
  // The safety test and the window are no plain IOs and have no row, so their names are put in by
  // position. Index 7 lies between "time_active" and "clear_faults_button". Index 23 already
  // counts that insertion and lies between "pausing_permit" and "acquisition_enabled"; swapping
  // the two lines, or adding a row above either place, calls for new numbers.
  expected_order.insert(expected_order.begin() + 7, "safety_test");
  expected_order.insert(expected_order.begin() + 23, "window");
  // The place of "state" among the children is left open: it is taken out of the actual list and
  // never demanded.
  std::erase(order, "state");
  EXPECT_EQ(order, expected_order);

  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(std::string(k.io->getName()), k.name);
    EXPECT_EQ(k.io->label.get(), k.label);
    if (k.value && std::string(k.value) == "-") {
      EXPECT_TRUE(k.io->isUnset());
    } else if (k.value) {
      EXPECT_EQ(text_of(*k.io), k.value);
    }
    EXPECT_EQ(k.io->units.get(), k.units);
    EXPECT_EQ(k.io->store.get(), k.store);
    EXPECT_EQ(k.io->permissions.get(), k.permissions);
    EXPECT_EQ(k.io->readonly.get(), k.readonly);
  }
  EXPECT_EQ(c.time_elapsed.format.get(), ".3f");
  EXPECT_EQ(c.time_elapsed.string_format.value.get(), "");
  EXPECT_EQ(c.time_active.format.get(), ".3f");
  EXPECT_EQ(c.progress.detail.get(), "The progress the overall process control.");
  EXPECT_EQ(c.start_button.detail.get(), "Start the dose controller.");
  EXPECT_EQ(c.start_button.icon.get(), "play");
  EXPECT_EQ(c.reset_button.icon.get(), "reset");
  EXPECT_EQ(c.safety_test.label.get(), "Safety Test");
  EXPECT_EQ(c.safety_test.icon.get(), "form");
  EXPECT_FALSE(c.safety_test.fail_notification.value.get());
  EXPECT_TRUE(c.safety_test.fail_notification.hidden.get());
  EXPECT_TRUE(c.notification_mode.dropdown.value.get());
  EXPECT_TRUE(c.reset_notification_mode.dropdown.value.get());
  // The window takes the controller's label and icon.
  EXPECT_EQ(c.window.label.get(), "Dose");
  EXPECT_EQ(c.window.icon.get(), "prescription");

  // The options of both selections, in the order in which they are offered. The names are what the
  // configuration stores and what the tests below write, so renaming one changes more than the
  // page.
  struct Option {
    const SelectIO* select;
    const char* name;
    const char* label;
    const char* icon;
  };
  const std::vector<Option> options = {
      {&c.notification_mode, "none", "None", "cross"},
      {&c.notification_mode, "stops", "Only Stops", "high-priority"},
      {&c.notification_mode, "stops_and_completion", "Stops and Completion", "confirm"},
      {&c.notification_mode, "no_resets", "All Except Resets", "automatic-updates"},
      {&c.notification_mode, "all", "All Events", "notifications-updated"},
      {&c.reset_notification_mode, "none", "None", "cross"},
      {&c.reset_notification_mode, "reset_read", "Read All on Reset", "notifications-updated"},
      {&c.reset_notification_mode, "reset_clear", "Clear All on Reset", "trash"},
  };
  // Joining name, label and icon into one string per option lets a single comparison catch a wrong
  // text, a wrong order and a missing or additional option, and print both lists when it fails.
  std::vector<std::string> seen, wanted;
  for (const SelectIO* select : {&c.notification_mode, &c.reset_notification_mode})
    for (const IOBase* option : select->options())
      seen.push_back(option->getNameString() + "|" + option->label.get() + "|" + option->icon.get());
  for (const Option& o : options) wanted.push_back(std::string(o.name) + "|" + o.label + "|" + o.icon);
  EXPECT_EQ(seen, wanted);

  // The parent is compared as a pointer, since it decides what a fault blocks: the ready permit
  // holds back a start, the stopping permit ends a session, and the pausing permit pauses one.
  struct Lock {
    const InterlockIO* interlock;
    const Vertex* parent;
    const char* name;
    const char* label;
    const char* detail;
    bool enabled;
  };
  PermissionManager& permissions = root.admin.permission;
  // The last two interlocks do not live below the controller: it hangs them under the write
  // permits of the shared permission manager, one per policy and both by the same name. They are
  // also the two that start enabled. The other ten are off until a configuration or a test enables
  // them, which is why a fresh controller has its permits granted.
  const std::vector<Lock> locks = {
      {&c.operation_mode_interlock, &c.ready_permit, "operation_mode_interlock", "Operation Mode",
       "The operation mode must be in the safe state before starting or resuming.", false},
      {&c.develop_policy_validation_interlock, &c.ready_permit, "develop_policy_validation_interlock",
       "Develop Policy Validation", "The develop policy must be in a validated state in order to start or resume.",
       false},
      {&c.protected_policy_validation_interlock, &c.ready_permit, "protected_policy_validation_interlock",
       "Protected Policy Validation",
       "The protected policy must be in a validated state in order to start or resume.", false},
      {&c.prescription_policy_validation_interlock, &c.ready_permit, "prescription_policy_validation_interlock",
       "Prescription Policy Validation",
       "The prescription policy must be in a validated state in order to start or resume.", false},
      {&c.safety_test_pass_interlock, &c.ready_permit, "safety_test_pass_interlock", "Safety Test Pass",
       "The safety test must pass before starting or resuming a session.", false},
      {&c.points_valid_interlock, &c.ready_permit, "points_valid_interlock", "Points Valid",
       "The Control points must be valid before starting a session.", false},
      {&c.elapsed_time_limit_interlock, &c.stopping_permit, "elapsed_time_limit_interlock", "Elapsed Time Limit",
       "The total elapsed time must be less than the given limit.", false},
      {&c.active_time_limit_interlock, &c.stopping_permit, "active_time_limit_interlock", "Active Time Limit",
       "The total active time must be less than the given limit.", false},
      {&c.stop_counter_watchdog_interlock, &c.stopping_permit, "stop_counter_watchdog_interlock",
       "External Counter Watchdog", "Monitors the external counter to ensure the system is stopped correctly.", false},
      {&c.external_counter_watchdog_interlock, &c.pausing_permit, "external_counter_watchdog_interlock",
       "External Counter Watchdog", "Monitors the external counter to ensure the system is paused correctly.", false},
      {&c.protected_reset_state_interlock, &permissions.protected_.write_permit, "controller_reset_state_interlock",
       "Controller Reset State", "The controller must be reset to write protected IO.", true},
      {&c.prescription_reset_state_interlock, &permissions.prescription.write_permit,
       "controller_reset_state_interlock", "Controller Reset State",
       "The controller must be reset to write prescription IO.", true},
  };
  for (const Lock& l : locks) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(l.interlock->getParent(), l.parent);
    EXPECT_EQ(std::string(l.interlock->getName()), l.name);
    EXPECT_EQ(l.interlock->label.get(), l.label);
    EXPECT_EQ(l.interlock->detail.get(), l.detail);
    EXPECT_EQ(l.interlock->enabled.value.get(), l.enabled);
  }
  // The three policy interlocks do not ask for the same state: the prescription policy passes as
  // "mutable_valid", where the develop and protected policies have to be "immutable_valid".
  EXPECT_EQ(c.operation_mode_interlock.safe_state.value.get(), "medical");
  EXPECT_EQ(c.develop_policy_validation_interlock.safe_state.value.get(), "immutable_valid");
  EXPECT_EQ(c.protected_policy_validation_interlock.safe_state.value.get(), "immutable_valid");
  EXPECT_EQ(c.prescription_policy_validation_interlock.safe_state.value.get(), "mutable_valid");
  EXPECT_EQ(c.safety_test_pass_interlock.safe_state.value.get(), "pass");
  EXPECT_TRUE(c.safety_test_pass_interlock.safe_state.readonly.get());
  // Both limits start at 1000 s. PermitsStopAndPause counts on this default when it sets an active
  // time of 2000 to trip the interlock.
  for (const RangeInterlockIO* limit : {&c.elapsed_time_limit_interlock, &c.active_time_limit_interlock}) {
    EXPECT_EQ(limit->upper_limit.value.get(), 1000.0);
    EXPECT_EQ(limit->upper_limit.units.get(), "s");
  }
  for (const WatchdogCounterInterlockIO* watchdog :
       {&c.stop_counter_watchdog_interlock, &c.external_counter_watchdog_interlock})
    EXPECT_EQ(watchdog->overflow_limit.value.get(), 1000000u);
}

// Each mode against the five events of a session: start, pause, resume,
// stop, completion, reset.
TEST_F(ControllerTest, NotificationsFollowTheMode) {
  make();
  struct Case {
    const char* mode;
    std::vector<std::string> posted;
  };
  // The texts as InboxRecordingRoot records them: the category first, then the message without the
  // link that names the controller. A stop is posted as a fault even when it was commanded
  // normally.
  const std::string started = "post important Started Session";
  const std::string paused = "post important Paused Session";
  const std::string resumed = "post important Resumed Session";
  const std::string stopped = "post fault Stopped Session";
  const std::string completed = "post success Completed Session";
  const std::string reset = "post info Reset";
  const std::vector<Case> cases = {
      {"none", {}},
      {"stops", {stopped}},
      {"stops_and_completion", {stopped, completed}},
      {"no_resets", {started, paused, resumed, stopped, completed}},
      {"all", {started, paused, resumed, stopped, completed, reset}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    // Puts the previous pass away. A reset is refused while a session runs or is paused, so the
    // stopped state is reported first. The reset may still post under the mode of the previous
    // pass; the take() below drops that message before the new session begins.
    report(kStopped);
    controller->resetController();
    controller->notification_mode.value.set(k.mode);
    report(kIdle);
    root.take();
    controller->start();
    EXPECT_EQ(command(), 1u);
    controller->pause();
    EXPECT_EQ(command(), 0u);
    // The command tells a resume from a start: the reported state has been idle throughout, but
    // the code is now 0 instead of 3, so this call posts "Resumed" where the first one posted
    // "Started".
    controller->start();
    EXPECT_EQ(command(), 1u);
    report(kActive);
    controller->stop();
    EXPECT_EQ(command(), 2u);
    report(kStopped);
    // Completion has no command of its own. The evaluation inside report() notices that the
    // reported state has become complete and posts the message, even though the last command was a
    // stop.
    report(kComplete);
    EXPECT_EQ(controller->state.value.get(), "completed");
    controller->resetController();
    EXPECT_EQ(command(), 3u);
    // One comparison over the whole session checks the order of the messages and also that the
    // mode held back the others.
    EXPECT_EQ(root.take(), k.posted);
  }
}

TEST_F(ControllerTest, RepeatedStopsPauseFromIdleAndResume) {
  make();
  controller->notification_mode.value.set("all");
  report(kIdle);
  controller->start();
  EXPECT_EQ(root.take(), std::vector<std::string>{"post important Started Session"});

  // A stop while stopped posts and notifies again.
  report(kStopped);
  // The command goes from 1 to 2 at the first stop and is 2 already at the second. Two
  // notifications therefore mean that writing an equal value still notifies, so a repeated stop
  // reaches the listeners again.
  int notified = 0;
  controller->pru_command_state.get(EVENT_VALUE_CHANGED).connect([&] { ++notified; });
  controller->stop();
  controller->stop();
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(root.take(), (std::vector<std::string>{"post fault Stopped Session", "post fault Stopped Session"}));

  // Pause before any start: command 0, nothing posted; the start that follows
  // is a resume and the session's time goes on.
  controller->resetController();
  root.take();
  report(kIdle);
  step(4.0);
  controller->pause();
  EXPECT_EQ(command(), 0u);
  EXPECT_TRUE(root.take().empty());
  step(2.0);
  controller->start();
  EXPECT_EQ(root.take(), std::vector<std::string>{"post important Resumed Session"});
  // The 6 s are the 4 s before the pause plus the 2 s during it: paused time counts as elapsed,
  // and the resume does not set the time back.
  EXPECT_NEAR(controller->time_elapsed.value.get(), 6.0, 1e-9);

  // The stop pass of a shutdown stops.
  report(kActive);
  controller->stop0();
  EXPECT_EQ(command(), 2u);
  EXPECT_EQ(root.take(), std::vector<std::string>{"post fault Stopped Session"});
}

TEST_F(ControllerTest, StartConsumesThePointsAndRefusedCommandsChangeNothing) {
  make();
  controller->notification_mode.value.set("all");
  // The interlock is off by default. Once enabled, with no points loaded, it revokes the ready
  // permit, and an idle, reset controller then shows "locked" instead of "ready".
  controller->points_valid_interlock.enabled.value.set(true);
  report(kIdle);
  EXPECT_TRUE(controller->ready_permit.isRevoked());
  EXPECT_EQ(controller->state.value.get(), "locked");
  controller->start();
  EXPECT_EQ(command(), 3u);
  EXPECT_TRUE(root.take().empty());
  EXPECT_TRUE(controller->start_button.readonly.get());
  EXPECT_EQ(controller->start_button.color.get(), "gray");

  // The map comes first, because it names the columns into which the points are read. Loading the
  // points is what sets "points_valid" and so grants the ready permit.
  loadMap();
  loadPoints("spot_no,layer_id\n1,1\n2,1\n");
  EXPECT_TRUE(controller->points_valid.value.get());
  EXPECT_TRUE(controller->ready_permit.isGranted());
  controller->start();
  EXPECT_EQ(command(), 1u);
  // A start uses up the validity of the points, which revokes the ready permit while the session
  // is running. The running session goes on, but neither a resume nor another start gets through
  // until points are loaded again.
  EXPECT_FALSE(controller->points_valid.value.get());
  EXPECT_TRUE(controller->ready_permit.isRevoked());
  controller->pause();
  root.take();
  controller->start();  // no resume without points loaded again
  EXPECT_EQ(command(), 0u);
  EXPECT_TRUE(root.take().empty());
  loadPoints("spot_no,layer_id\n1,1\n");
  controller->start();
  EXPECT_EQ(command(), 1u);
  EXPECT_EQ(root.take(), std::vector<std::string>{"post important Resumed Session"});

  // No reset while running or paused.
  for (auto [state, code] : std::vector<std::pair<test::Reported, unsigned short>>{{kActive, 1}, {kIdle, 0}}) {
    // The state and the code together make the case: active with 1 is a running session, and idle
    // with 0 a paused one. Idle with 3 would be a controller at reset, where nothing stands in the
    // way.
    report(state);
    setCommand(code);
    // The button is made writable by hand first, so the readonly check below proves that the
    // refused reset itself sets the button back, and does not just find it as an earlier update
    // left it.
    controller->reset_button.readonly.set(false);
    controller->resetController();
    EXPECT_EQ(command(), code);
    EXPECT_TRUE(controller->reset_button.readonly.get());
    EXPECT_TRUE(root.take().empty());
  }
}

TEST_F(ControllerTest, ButtonsFollowTheState) {
  make();
  // The first four fields are the inputs of a case, the rest what the state text, the buttons and
  // the table's uploads must show. The suffix "ro" stands for readonly.
  struct Case {
    const char* name;
    test::Reported reported;
    unsigned short command;
    bool ready;
    const char* text;
    bool start_ro;
    const char* start_colour;
    bool spinning;
    bool pause_ro;
    const char* pause_colour;
    bool stop_ro;
    const char* stop_colour;
    bool reset_ro;
    bool uploads_ro;
  };
  // The reported state alone does not decide the text: idle appears as "ready", "locked" or
  // "paused", depending on the command and the permit. A controller without a block reads as
  // stopped, yet its pause and stop buttons stay usable, unlike after a real stop. A paused
  // session can still be stopped but not reset.
  const std::vector<Case> cases = {
      {"no block", kNoBlock, 3, true, "stopped", true, "gray", false, false, "blue", false, "red", false, true},
      {"ready", kIdle, 3, true, "ready", false, "orange", false, true, "gray", true, "gray", false, false},
      {"locked", kIdle, 3, false, "locked", true, "gray", false, true, "gray", true, "gray", false, false},
      {"dosing", kActive, 1, true, "dosing", true, "gray", true, false, "blue", false, "red", true, true},
      {"paused", kIdle, 0, true, "paused", false, "orange", false, true, "gray", false, "red", true, true},
      {"completed", kComplete, 1, true, "completed", true, "gray", false, true, "gray", true, "gray", false, true},
      {"stopped", kStopped, 2, true, "stopped", true, "gray", false, true, "gray", true, "gray", false, true},
  };
  // Gives the column `ready` its effect: while this interlock is disabled, "points_valid" does not
  // touch the ready permit and the "locked" row could not come out.
  controller->points_valid_interlock.enabled.value.set(true);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The points and the command are set before report(), because its evaluation derives the state
    // text from them together with the reported state.
    controller->points_valid.value.set(k.ready);
    setCommand(k.command);
    report(k.reported);
    controller->evaluateSlow();
    EXPECT_EQ(controller->state.value.get(), k.text);
    EXPECT_EQ(controller->start_button.readonly.get(), k.start_ro);
    EXPECT_EQ(controller->start_button.color.get(), k.start_colour);
    EXPECT_EQ(controller->start_button.spinning.value.get(), k.spinning);
    EXPECT_EQ(controller->pause_button.readonly.get(), k.pause_ro);
    EXPECT_EQ(controller->pause_button.color.get(), k.pause_colour);
    EXPECT_EQ(controller->stop_button.readonly.get(), k.stop_ro);
    EXPECT_EQ(controller->stop_button.color.get(), k.stop_colour);
    EXPECT_EQ(controller->reset_button.readonly.get(), k.reset_ro);
    // The uploads belong to the table, not to the controller, which locks them nevertheless. They
    // are open in the "ready" and "locked" rows, both at reset, so the map and the points cannot
    // be replaced by an upload under a session or before its reset.
    EXPECT_EQ(table.configuration_upload.readonly.get(), k.uploads_ro);
    EXPECT_EQ(table.points_upload.readonly.get(), k.uploads_ro);
  }
}

TEST_F(ControllerTest, PermitsStopAndPause) {
  make();
  DigitalIO trigger(named(&root, "pause_trigger").set("value", "false"));
  trigger.init();
  // The function returns true for a fault. The trigger is also handed over as an input, so a
  // change of its value re-evaluates the interlock at once; the checks below rely on this, as no
  // pass of the control loop runs between the change and the new command.
  InterlockIO pause_lock(named(&controller->pausing_permit, "test_interlock").set("latching/value", "true"),
                         [&trigger] { return trigger.isTrue(); }, {trigger});
  pause_lock.init();
  ASSERT_TRUE(controller->pausing_permit.isGranted());

  // Revoking the stopping permit stops a running session at once.
  report(kIdle);
  controller->start();
  report(kActive);
  // An active time of 2000 s is beyond the default limit of 1000 s. The stop comes out of the
  // assignment itself, with no evaluation in between.
  controller->active_time_limit_interlock.enabled.value.set(true);
  controller->time_active.value.set(2000.0f);
  EXPECT_TRUE(controller->stopping_permit.isRevoked());
  EXPECT_EQ(command(), 2u);
  // This interlock does not latch, so the permit returns as soon as the time is within the limit.
  // The command stays at stop all the same; the session has to be reported stopped and reset
  // before the next start.
  controller->time_active.value.set(0.0f);
  EXPECT_TRUE(controller->stopping_permit.isGranted());

  // Revoking the pausing permit pauses it; the latch holds the permit.
  report(kStopped);
  controller->resetController();
  report(kIdle);
  controller->start();
  trigger.value.set(true);
  EXPECT_EQ(command(), 0u);
  // The cause is gone but the interlock was built with latching on, so the permit stays revoked
  // until a reset or the clear-faults button releases it. Both ways are tried further down.
  trigger.value.set(false);
  EXPECT_TRUE(controller->pausing_permit.isRevoked());

  // A resume while the pausing permit is revoked is refused: the firmware
  // would dose until the next output update paused it again.
  controller->start();
  EXPECT_EQ(command(), 0u);
  controller->updateOutputs();
  EXPECT_EQ(command(), 0u);

  // The stop of a revoked stopping permit also ends a paused session; a start
  // meanwhile is refused, the command left at reset.
  controller->time_active.value.set(2000.0f);
  EXPECT_EQ(command(), 2u);
  report(kStopped);
  controller->resetController();
  EXPECT_TRUE(controller->pausing_permit.isGranted());  // its latch cleared by the reset
  report(kIdle);
  controller->start();
  EXPECT_EQ(command(), 3u);
  // The output update acts on revoked permits as well. Here it must leave the reset command alone,
  // not turn it into a stop, although the active time is still at 2000.
  controller->updateOutputs();
  EXPECT_EQ(command(), 3u);

  // The clear-faults button clears the latches.
  trigger.value.set(true);
  // With the trigger false again, the latch is the one thing that holds the permit, so the grant
  // after the button press shows that the latch was cleared.
  trigger.value.set(false);
  EXPECT_TRUE(controller->pausing_permit.isRevoked());
  controller->clear_faults_button.value.set(true);
  EXPECT_TRUE(controller->pausing_permit.isGranted());
}

TEST_F(ControllerTest, ProtectedSettingsOnlyWhileReset) {
  make();
  JSONSubscriptionSession session;
  // The session needs somewhere to send its answers; they are thrown away here, since the test
  // looks at the controller's value.
  session.writer_lambda = [](StringView, bool) {};
  // The change is sent as a client's JSON message, because that is the path on which the write
  // permit of a protected setting counts. The address holds "controller", the name that make()
  // gives when the tree has none.
  const auto set_mode = [&](const char* mode) {
    session.parseIncomingMessage(std::string(R"({"event":"set","data":{"/controller/notification_mode/value":")") +
                                 mode + "\"}}");
  };
  report(kIdle);
  set_mode("stops");
  EXPECT_EQ(controller->notification_mode.value.get(), "stops");
  controller->start();
  // A start is enough to take away the reset state: the interlocks under both write permits trip
  // from the command, before any active state has been reported.
  EXPECT_TRUE(controller->protected_reset_state_interlock.isFault());
  EXPECT_TRUE(root.admin.permission.protected_.write_permit.isRevoked());
  EXPECT_TRUE(root.admin.permission.prescription.write_permit.isRevoked());
  set_mode("all");
  // A refused write leaves the old value in place, so "stops" must survive the attempt to set
  // "all".
  EXPECT_EQ(controller->notification_mode.value.get(), "stops");
  controller->stop();
  report(kStopped);
  // The stop is followed by a reset before the write is tried again: the permit depends on the
  // controller being reset, as the interlock's own text says.
  controller->resetController();
  EXPECT_TRUE(root.admin.permission.protected_.write_permit.isGranted());
  set_mode("all");
  EXPECT_EQ(controller->notification_mode.value.get(), "all");
}

TEST_F(ControllerTest, ResetReadsOrClearsTheInbox) {
  make();
  controller->notification_mode.value.set("all");
  // A stopped state is one in which a reset is accepted; the passes below then repeat the reset
  // without a session in between, and each one posts again.
  report(kStopped);
  struct Case {
    const char* mode;
    std::vector<std::string> calls;
  };
  // The reset's own message is posted before the inbox is read or cleared. In mode "reset_clear"
  // the clearing therefore comes after "Reset" has been posted, and in mode "reset_read" so does
  // the reading.
  const std::vector<Case> cases = {
      {"none", {"post info Reset"}},
      {"reset_read", {"post info Reset", "read all"}},
      {"reset_clear", {"post info Reset", "clear all"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    controller->reset_notification_mode.value.set(k.mode);
    controller->resetController();
    EXPECT_EQ(root.take(), k.calls);
  }
}

TEST_F(ControllerTest, FirmwareInstallationHoldsTheRegisterLock) {
  // Registers are locked from construction on and released by the start passes of the root, so
  // nothing can count on access to them between the two. The installation events then lock and
  // release them again.
  auto early = std::make_unique<test::SessionController>(named(&root, "early"), root.admin, table);
  EXPECT_TRUE(early->registersLocked());
  root.init();
  EXPECT_FALSE(early->registersLocked());
  root.emit(ControllerBase::kFirmwareInstallStarted);
  EXPECT_TRUE(early->registersLocked());
  {
    // A scoped hold puts back what it found.
    ControllerBase::RegisterLock hold(early.get());
    EXPECT_TRUE(early->registersLocked());
  }
  EXPECT_TRUE(early->registersLocked());
  root.emit(ControllerBase::kFirmwareInstallEnded);
  EXPECT_FALSE(early->registersLocked());
  {
    // The other case of the same rule: the lock was free before this hold, so it is free again
    // after it.
    ControllerBase::RegisterLock hold(early.get());
    EXPECT_TRUE(early->registersLocked());
  }
  EXPECT_FALSE(early->registersLocked());
  test::stop_and_destroy(early);
  // A controller that is gone hears the root's events no more.
  root.emit(ControllerBase::kFirmwareInstallStarted);
}

// The lines that name the period.
std::vector<std::string> period_lines(test::CapturedOutput& out) {
  std::vector<std::string> lines;
  // The capture takes in whatever is printed during its life. Filtering by the setting's name
  // keeps unrelated messages out of the counts below.
  for (const std::string& line : out.messages())
    if (line.find("evaluate_period") != std::string::npos) lines.push_back(line);
  return lines;
}

TEST_F(ControllerTest, EvaluatePeriodIsNeverZeroNorLongerThanADay) {
  {
    // The capture starts before make(), because the complaint about a configured 0 is printed
    // while the controller is built and started.
    test::CapturedOutput out;
    make(VTree().set("evaluate_period/value", "0"));
    EXPECT_EQ(controller->evaluate_period.value.get(), 1u);
    const auto lines = period_lines(out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error: /controller", 0), 0u) << lines[0];
  }
  // A 0 becomes 1, while a value above 86400000 ms, that is 24 * 60 * 60 * 1000, is dropped in
  // favour of the previous one. The day itself is still accepted, and without a message.
  struct Case {
    unsigned int written;
    unsigned int kept;
  };
  for (const Case& k : std::vector<Case>{{0, 1}, {86400001, 4}, {4294967295u, 4}, {86400000, 86400000}}) {
    SCOPED_TRACE(k.written);
    // Starting from 4 tells the outcomes apart: 4 afterwards means that the old value was kept,
    // not that the new one was cut down to the limit. The capture begins after this line, so it
    // holds the messages of the tested write alone.
    controller->evaluate_period.value.set(4u);
    test::CapturedOutput out;
    controller->evaluate_period.value.set(k.written);
    EXPECT_EQ(controller->evaluate_period.value.get(), k.kept);
    const auto lines = period_lines(out);
    ASSERT_EQ(lines.size(), k.written == 86400000 ? 0u : 1u);
    if (!lines.empty()) {
      EXPECT_EQ(lines[0].rfind("Error: /controller", 0), 0u) << lines[0];
    }
  }
}

TEST_F(ControllerTest, DivideTickFiresEveryTimeslice) {
  make();
  // Draws a run of calls as text, one character per call, with T where the tick came through, so
  // the expected pattern can be read at a glance.
  const auto fires = [&](int calls) {
    std::string out;
    for (int i = 0; i < calls; ++i) out += controller->divideTick() ? 'T' : '.';
    return out;
  };
  table.timeslice.value.set(3u);
  EXPECT_EQ(controller->tickDivisor(), 3u);
  // With a divisor of 3 the first two calls are counted and the third fires. The seventh call
  // leaves one tick counted, which must not delay the next run.
  EXPECT_EQ(fires(7), "..T..T.");
  table.timeslice.value.set(0u);
  EXPECT_EQ(controller->tickDivisor(), 0u);
  // A divisor of 0 lets every call through instead of dividing by zero or never firing.
  EXPECT_EQ(fires(3), "TTT");
  // The divisor is recomputed when the timeslice changes.
  controller->evaluate_period.value.set(2u);
  EXPECT_EQ(controller->tickDivisor(), 0u);
  table.timeslice.value.set(7u);
  EXPECT_EQ(controller->tickDivisor(), 3u);
}

TEST_F(ControllerTest, TimeslicesAdvanceOnceTimeZeroIsKnownAndWrap) {
  make();
  // A capacity of three rows makes the table wrap within a few steps. It is set before the map
  // that defines the table's column is loaded, and the assertion on rowCapacity() confirms that it
  // took effect.
  table.timeslice_table.config.row_capacity.value.set(3u);
  loadMap(true);
  loadPoints("spot_no,layer_id\n1,1\n");
  ASSERT_TRUE(table.canCaptureTimeslice());
  ASSERT_EQ(table.timeslice_table.rowCapacity(), 3u);
  ControllerBase& c = *controller;

  std::vector<std::uint32_t> reported_rows;
  // Collects the first row of each reported range, which tells which rows were finished and in
  // what order.
  table.timeslice_table.rowsChanged.connect([&](RowRange range) { reported_rows.push_back(range.first); });
  // No time zero yet: the first row is overwritten.
  c.resetTimeslice();
  c.syncTimeslice();
  c.syncTimeslice();
  EXPECT_EQ(c.timeslice_row_index.value.get(), 0u);
  EXPECT_EQ(c.timeslice_count.value.get(), 0u);

  // Overwriting the first row while time zero is unknown is not reported, so listeners do not see
  // provisional rows.
  EXPECT_TRUE(reported_rows.empty());
  // Takes time zero, which is what lets the next calls advance.
  c.updateSessionTime();
  const unsigned long long zero = c.timestamp_zero.value.get();
  EXPECT_NE(zero, 0u);
  struct Step {
    unsigned int index;
    unsigned int count;
    unsigned int laps;
  };
  // With three rows, the index is the count modulo 3 and the laps are the count divided by 3:
  // after the fourth step the count is 4, the index 1 and the laps 1.
  for (const Step& s : std::vector<Step>{{1, 1, 0}, {2, 2, 0}, {0, 3, 1}, {1, 4, 1}, {2, 5, 1}, {0, 6, 2}}) {
    c.syncTimeslice();
    EXPECT_EQ(c.timeslice_row_index.value.get(), s.index);
    EXPECT_EQ(c.timeslice_count.value.get(), s.count);
    EXPECT_EQ(table.timeslice_table.circular_count.value.get(), s.laps);
  }
  // The reported row is the one just written, not the one the index has moved on to: the first
  // step reports row 0 and leaves the index at 1.
  EXPECT_EQ(reported_rows, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2}));
  c.updateSessionTime();
  EXPECT_EQ(c.timestamp_zero.value.get(), zero);  // taken once

  c.resetTimeslice();
  EXPECT_EQ(c.timeslice_row_index.value.get(), 0u);
  EXPECT_EQ(c.timeslice_count.value.get(), 0u);
  EXPECT_EQ(c.timestamp_zero.value.get(), 0u);
  // The zero itself reads 0 after a reset while the field still carries a timestamp, so a test for
  // "not taken yet" has to look at the value and not at the timestamp.
  EXPECT_NE(c.timestamp_zero.value.timestamp(), 0u);
  EXPECT_EQ(table.timeslice_table.circular_count.value.get(), 0u);
  tick();
  c.updateSessionTime();
  // A value of 0 counts as not taken, so the next update after a reset takes a new time zero.
  EXPECT_NE(c.timestamp_zero.value.get(), 0u);
}

TEST_F(ControllerTest, PeriodicWorkRecordsTimeslicesWhileActiveAndTenAfterAStop) {
  make();
  loadMap(true);
  loadPoints("spot_no,layer_id\n1,1\n");
  table.timeslice.value.set(0u);  // every slow evaluation
  struct Case {
    test::Reported reported;
    int evaluations;
    unsigned int recorded;
  };
  // Recording goes by the reported state; no start is commanded in this test. Active records at
  // each of its 4 evaluations. Stopped records 10 of 15, the default of "timeslice_stopped_max".
  // The cases build on one another: complete comes when those ten are used up, and records
  // nothing.
  const std::vector<Case> cases = {{kIdle, 5, 0}, {kActive, 4, 4}, {kStopped, 15, 10}, {kComplete, 3, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reported);
    report(k.reported);
    // The count is compared as a difference, so a case does not depend on what the ones before it
    // have recorded.
    const unsigned int before = controller->timeslice_count.value.get();
    for (int i = 0; i < k.evaluations; ++i) controller->evaluateSlow();
    EXPECT_EQ(controller->timeslice_count.value.get() - before, k.recorded);
  }
  // The reset renews the allowance for rows after a stop: without any active phase in between, 12
  // more evaluations again record 10.
  controller->resetController();
  report(kStopped);
  const unsigned int before = controller->timeslice_count.value.get();
  for (int i = 0; i < 12; ++i) controller->evaluateSlow();
  EXPECT_EQ(controller->timeslice_count.value.get() - before, 10u);
}

TEST_F(ControllerTest, ControlPointsRunTheHooksAndFollowTheCurrentPoint) {
  make();
  ControllerBase& c = *controller;
  EXPECT_EQ(c.control_point_count.value.get(), 1u);
  // With no rows in the table both loops end without calling a hook, even though the count reads 1
  // and the range asks for rows 0 to 3.
  c.loadControlPoints();
  c.loadControlPointRange(0, 3);
  EXPECT_TRUE(controller->points.empty());
  EXPECT_TRUE(controller->range_points.empty());
  c.point_layer_id.value.set(77u);
  // Without a row to read from, the update leaves the layer as it is instead of setting it to 0.
  c.updateCurrentPoint();
  EXPECT_EQ(c.point_layer_id.value.get(), 77u);

  loadMap();
  // The hook receives the index by reference and may move it past rows it has used itself. At row
  // 1 it adds 1, the loop then adds its own step, and the next call comes with 3; row 2 is never
  // passed on its own.
  controller->consume_at = 1;
  controller->consume_extra = 1;  // the hook at row 1 uses rows 1 and 2
  loadPoints("spot_no,layer_id\n1,10\n2,10\n3,11\n4,12\n5,13\n");
  EXPECT_EQ(controller->points, (std::vector<std::uint32_t>{0, 1, 3, 4}));
  // The load reports its rows, then the controller reports them all again.
  EXPECT_EQ(controller->range_points, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
  EXPECT_EQ(c.control_point_count.value.get(), 5u);
  EXPECT_TRUE(c.points_valid.value.get());
  // The end of the highlight is exclusive and the focus is a row index, so after a load of five
  // rows they stand at 5 and 4. For the single row 2 reported below they stand at 3 and 2.
  EXPECT_EQ(table.table.config.highlight_row_end.value.get(), 5u);
  EXPECT_EQ(table.table.config.focus_row.value.get(), 4u);

  // A reported row moves the highlight and the focus to it.
  table.table.notifyRowChanged(2);
  EXPECT_EQ(table.table.config.highlight_row_end.value.get(), 3u);
  EXPECT_EQ(table.table.config.focus_row.value.get(), 2u);

  // A hook that jumps past the last row ends the loop.
  controller->points.clear();
  // The index becomes 100 in the first call, far beyond the five rows. The loop has to compare
  // with the row count after each hook and must not count calls.
  controller->consume_at = 0;
  controller->consume_extra = 100;
  c.loadControlPoints();
  EXPECT_EQ(controller->points, std::vector<std::uint32_t>{0});

  // The index counts from 0, so 2 is the third row, on layer 11. Setting it is enough to update
  // the layer; no evaluation is needed.
  c.control_point_index.value.set(2u);
  EXPECT_EQ(c.point_layer_id.value.get(), 11u);
  c.control_point_index.value.set(4u);
  EXPECT_EQ(c.point_layer_id.value.get(), 13u);
  c.control_point_index.value.set(5u);  // equal to the count
  // An index equal to the count is one past the last row. It is ignored and the layer keeps the 13
  // of row 4.
  EXPECT_EQ(c.point_layer_id.value.get(), 13u);

  // Clearing the table brings the controller back to where it began: points invalid and a count of
  // 1.
  table.table.clear_button.value.set(true);
  EXPECT_FALSE(c.points_valid.value.get());
  EXPECT_EQ(c.control_point_count.value.get(), 1u);
}

// A device with windows at several depths, one of them hidden.
class WindowDevice : public Device {
 public:
  explicit WindowDevice(const VTree& tree) : Device(tree) {
    for (TableWindowAcquisition* window : {&board_window, &deep_window, &hidden_window, &own_window})
      window->addChannel(channel);
  }
  // Members are initialised in the order in which they are declared, and each window or inner node
  // is given its parent by address. A parent therefore has to stand above its children, and the
  // channel is ready before the constructor's body hands it to the windows.
  IO<float> channel{named(this, "channel")};
  Node board{named(this, "board")};
  TableWindowAcquisition board_window{named(&board, "data_acquisition")};
  Node inner{named(&board, "inner")};
  TableWindowAcquisition deep_window{named(&inner, "deep")};
  TableWindowAcquisition hidden_window{named(&board, "hidden").set("hidden", "true")};
  TableWindowAcquisition own_window{named(this, "own")};
};

TEST_F(ControllerTest, AcquisitionWindowsOfTheDeviceAreArmedForASession) {
  WindowDevice device_node(named(&root, "dev"));
  // The controller is placed below the device, since the search for windows starts from the device
  // above the controller.
  make(VTree().set("acquisition_enabled/value", "true"), &device_node);
  // The windows are listed depth first in the order of the children: the board's, the one nested
  // below "inner", then the device's own. The hidden window is left out, although it sits beside a
  // listed one.
  const std::vector<TableWindowAcquisition*> expected = {&device_node.board_window, &device_node.deep_window,
                                                         &device_node.own_window};
  EXPECT_EQ(controller->acquisitionWindows(), expected);

  report(kIdle);
  controller->start();
  EXPECT_TRUE(controller->settingsLocked());
  for (TableWindowAcquisition* window : expected) EXPECT_TRUE(window->armed.value.get()) << window->getPath();
  EXPECT_FALSE(device_node.hidden_window.armed.value.get());

  controller->evaluateSlow();  // still running
  EXPECT_TRUE(device_node.board_window.armed.value.get());
  report(kStopped);
  // The slow evaluation does the disarming, so a stopped session keeps its windows armed and its
  // settings locked until the next one runs.
  controller->evaluateSlow();
  EXPECT_FALSE(controller->settingsLocked());
  for (TableWindowAcquisition* window : expected) EXPECT_FALSE(window->armed.value.get()) << window->getPath();

  // The section "Data Acquisition" shows each listed window's details.
  HTML element;
  controller->renderContentHTML(element);
  // The section is found by position: it is the fifth, after those for points, signals,
  // notifications and timeslices. PagesShowTheCommandsSectionsAndPermits checks that order, so a
  // new section in front of it changes both tests.
  const HTML& section = element.child(4);
  std::size_t windows = 0;
  for (std::size_t i = 0; i < section.childCount(); ++i) windows += section.child(i).tag() == "details";
  EXPECT_EQ(windows, expected.size());
  // The controller belongs to the fixture but its parent is the local device, which is gone when
  // the test body ends. It is destroyed here, while the parent still exists; leaving it to
  // TearDown() would be too late.
  test::stop_and_destroy(controller);
}

TEST_F(ControllerTest, WithoutADeviceNoWindowIsArmed) {
  TableWindowAcquisition loose(named(&root, "loose"));
  make(VTree().set("acquisition_enabled/value", "true"));
  // With no device above the controller the list is empty, even though the same root holds a
  // window. The start goes through all the same: acquisition is no condition for it.
  EXPECT_TRUE(controller->acquisitionWindows().empty());
  report(kIdle);
  controller->start();
  EXPECT_EQ(command(), 1u);
  EXPECT_FALSE(loose.armed.value.get());
  test::stop_and_destroy(controller);
}

TEST_F(ControllerTest, EvaluationTimeInWholeMicroseconds) {
  make();
  // The handler runs inside evaluate(), so its sleep is part of the measured time. A sleep lasts
  // at least as long as asked, hence the lower bound of 2000; there is no upper bound, as a busy
  // machine may take longer.
  controller->get(EVENT_COMPONENT_EVALUATE).connect([] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  controller->evaluate();
  const double microseconds = controller->evaluation_time.value.get();
  EXPECT_GE(microseconds, 2000.0);
  // The value is held as a floating-point number, so being whole is checked by comparing it with
  // its own floor.
  EXPECT_EQ(microseconds, std::floor(microseconds));
}

TEST_F(ControllerTest, PagesShowTheCommandsSectionsAndPermits) {
  make(VTree().set("label", "Dose"));
  // A signal below the controller gives the section "Control Signals" something to show; the check
  // on that section's two children depends on it.
  ProcessSignalNode gate(named(controller.get(), "in_gate"));
  gate.init();
  report(kIdle);
  const std::string path = controller->getPath();

  HTML summary_parent;
  HTML& summary = controller->renderSummaryHTML(summary_parent);
  const auto buttons = test::all(summary, "x-button");
  ASSERT_EQ(buttons.size(), 5u);
  EXPECT_EQ(attr(*buttons[0], "path"), path + "/safety_test/universal_button");
  const std::vector<std::string> commands = {"start_button", "pause_button", "stop_button", "reset_button"};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // The safety test's button stands first, so the commands start at index 1.
    EXPECT_EQ(attr(*buttons[i + 1], "path"), path + "/" + commands[i]);
    EXPECT_EQ(attr(*buttons[i + 1], "iconic"), "true");
  }

  for (const char* mode : {"develop", "product"}) {
    SCOPED_TRACE(mode);
    root.admin.mode.value.set(mode);
    HTML value;
    controller->renderValueHTML(value);
    const HTML& row = value.child(0);
    EXPECT_EQ(attr(row, "class"), "row gaps align-center justify-between");
    EXPECT_EQ(attr(row.child(0), "path"), path + "/state");
    EXPECT_EQ(attr(row.child(0), "style"), "width: 5rem;");
    EXPECT_EQ(attr(row.child(1), "path"), path + "/safety_test/universal_button");
    for (std::size_t i = 0; i < commands.size(); ++i) {
      // Two elements come before the commands in this row, the state and the safety test's button,
      // which gives the offset of 2.
      EXPECT_EQ(attr(row.child(i + 2), "path"), path + "/" + commands[i]);
      EXPECT_EQ(attr(row.child(i + 2), "fill"), "true");
    }
    std::vector<std::string> progress_paths;
    for (const HTML* bar : test::all(value, "x-progress")) progress_paths.push_back(attr(*bar, "path"));
    EXPECT_EQ(progress_paths, (std::vector<std::string>{path + "/progress", path + "/point_progress"}));
    const bool develop = std::string(mode) == "develop";
    // The develop mode adds a fourth block with the raw command and state of the PRU; in product
    // mode the page ends before it.
    ASSERT_EQ(value.childCount(), develop ? 4u : 3u);
    if (develop) {
      const HTML& extra = value.child(3);
      EXPECT_EQ(attr(extra, "class"), "row gaps justify-evenly");
      std::vector<std::string> shown;
      test::collect_paths(extra, shown);
      EXPECT_NE(std::find(shown.begin(), shown.end(), path + "/pru_command_state"), shown.end());
      EXPECT_NE(std::find(shown.begin(), shown.end(), path + "/pru_state"), shown.end());
      EXPECT_NE(attr(extra.child(0), "class").find("bp5-inline compact"), std::string::npos);
    }
  }

  HTML content;
  controller->renderContentHTML(content);
  std::vector<std::string> sections;
  for (std::size_t i = 0; i < content.childCount(); ++i) {
    const HTML& child = content.child(i);
    const auto labels = test::all(child, "label");
    // Each section is reduced to its tag and its first label. A section without a label gives an
    // empty text after the colon, so it fails the comparison below and not the access to the
    // labels.
    sections.push_back(child.tag() + ":" + (labels.empty() ? std::string() : labels[0]->text()));
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"details:Control Points", "details:Control Signals",
                                                "details:Notifications", "details:Timeslice",
                                                "details:Data Acquisition", "details:Safety Test",
                                                "details:Ready Permit", "details:Stopping Permit",
                                                "details:Pausing Permit"}));
  // The numbers are positions in the list of sections checked above, and the icon is looked for in
  // the first span of that section.
  const std::vector<std::pair<std::size_t, const char*>> icons = {
      {1, "many-to-one"}, {2, "notifications"}, {3, "history"}, {4, "series-add"}};
  for (const auto& [index, icon] : icons) {
    const auto spans = test::all(content.child(index), "span");
    ASSERT_FALSE(spans.empty());
    EXPECT_NE(attr(*spans[0], "class").find(icon), std::string::npos) << icon;
  }
  std::vector<std::string> in_points;
  test::collect_paths(content.child(0), in_points);
  for (const char* name : {"control_point_count", "control_point_index", "load_points_on_reset"})
    EXPECT_NE(std::find(in_points.begin(), in_points.end(), path + "/" + name), in_points.end()) << name;
  // The section holds the signal's details after its own summary.
  const HTML& signals = content.child(1);
  ASSERT_EQ(signals.childCount(), 2u);
  EXPECT_EQ(signals.child(1).tag(), "details");
  std::vector<std::string> in_timeslice;
  test::collect_paths(content.child(3), in_timeslice);
  // The timeslice setting comes from the control-point table and is shown under the table's own
  // path; the other entries are the controller's children.
  for (const std::string& shown : {table.timeslice.getPath(), path + "/timestamp_zero", path + "/time_active_zero",
                                   path + "/time_zero_compensation", path + "/timeslice_count",
                                   path + "/timeslice_stopped_max"})
    EXPECT_NE(std::find(in_timeslice.begin(), in_timeslice.end(), shown), in_timeslice.end()) << shown;
}

// The product controller's own content comes first.
class HookedController : public test::SessionController {
 public:
  using SessionController::SessionController;
  // The hook adds its element to the given parent and hands back that same parent, so the page
  // goes on being built in one element.
  HTML& renderHook(HTML& element) const override {
    element.addChild("x-hook");
    return element;
  }
};

TEST_F(ControllerTest, RenderHookComesFirst) {
  HookedController hooked(named(&root, "hooked"), root.admin, table);
  root.init();
  HTML content;
  hooked.renderContentHTML(content);
  // More than one child shows that the hook's content is added to the base's sections and does not
  // replace them.
  ASSERT_GT(content.childCount(), 1u);
  EXPECT_EQ(content.child(0).tag(), "x-hook");
  hooked.stop();
}

}  // namespace
