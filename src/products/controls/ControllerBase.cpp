/*
 * Turns operator buttons, permits and the reported firmware state into session commands: 0 pause,
 * 1 start, 2 stop, 3 reset. A command method brings the session time up to date and sets
 * pru_command_state, whose change event calls writeCommand; the output update writes the command
 * again and stops or pauses when a permit is revoked. Rows of the control point table go through
 * load hooks, while the periodic work captures timeslices, releases the acquisition windows and
 * refreshes the buttons. Session state is guarded by SessionLock, which its holder must be able to
 * take again, since start calls stop while holding it.
 */
#include "products/controls/ControllerBase.h"

#include <bit>
#include <initializer_list>
#include <limits>

#include "core/AdminManager.h"
#include "core/PeriodGuard.h"
#include "core/ProcessSignalNode.h"
#include "core/SequenceNode.h"
#include "core/member.h"
#include "core/table/ControlPointTable.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/Device.h"
#include "formats/HTML.h"
#include "products/CalibrationManager.h"
#include "pru/PRUICSS.h"
#include "std/logging.h"
#include "std/unit_table.h"
#include "std/xtime.h"

namespace {

VTree option(Vertex* select, const char* name, const char* label, const char* icon, const char* detail) {
  return member::tree(select, name, label, detail).set("icon", icon);
}

VTree button(Vertex* controller, const char* name, const char* label, const char* icon, const char* detail) {
  return member::tree(controller, name, label, detail).set("icon", icon);
}

// A select of the protected settings, shown as a drop-down.
VTree setting_select(Vertex* controller, const char* name, const char* label, const char* detail) {
  // The initial value none names an option that both selects define. modeIs and resetController
  // compare the stored option names as text, so renaming an option means changing those strings
  // too.
  return member::tree(controller, name, label, detail)
      .set("value", "none")
      .set("store", "config")
      .set("permissions", "protected")
      .set("dropdown/value", "true");
}

VTree read_only(Vertex* controller, const char* name, const char* label, const char* detail) {
  VTree tree = member::tree(controller, name, label, detail);
  tree.set("readonly", "true");
  return tree;
}

VTree disabled_interlock(Vertex* permit, const char* name, const char* label, const char* detail) {
  // Interlocks built through this helper start with enabled at false. The two reset state
  // interlocks in the constructor bypass it and keep whatever default their tree has.
  return member::tree(permit, name, label, detail).set("enabled/value", "false");
}

// A validation interlock whose safe state is fixed.
VTree validation_interlock(Vertex* permit, const char* name, const char* label, const char* safe,
                           const char* detail) {
  return disabled_interlock(permit, name, label, detail)
      .set("safe_state/value", safe)
      .set("safe_state/readonly", "true");
}

VTree time_limit_interlock(Vertex* permit, const char* name, const char* label, const char* detail) {
  // The limit starts at 1000 s, which is 16 minutes and 40 seconds.
  return disabled_interlock(permit, name, label, detail)
      .set("upper_limit/value", "1000.0")
      .set("upper_limit/units", "s");
}

VTree counter_watchdog(Vertex* permit, const char* name, const char* detail) {
  return disabled_interlock(permit, name, "External Counter Watchdog", detail)
      .set("overflow_limit/value", "1000000");
}

// Written only when unset or not 0 already.
template <typename T>
void set_zero(IO<T>& io) {
  // The unset test comes first, so that get is reached only when there is a value to read.
  if (io.value.isUnset() || io.value.get() != T(0)) io.value.set(T(0));
}

void set_readonly(IOBase& io, bool readonly) { io.readonly.set(readonly); }

void set_colour(Node& node, const char* colour) {
  // Skips the write when the colour already matches, since refreshButtons comes through here on
  // every periodic pass.
  if (!node.color.equals(colour)) node.color.set(colour);
}

}  // namespace

// Members are constructed in the order the class declares them, not in the order of this list. A
// select therefore has to be declared before its options and a permit before its interlocks,
// because their trees are built from its address. The command starts at 3, so a new controller
// begins as reset and not as paused, which would be 0.
ControllerBase::ControllerBase(const VTree& tree, AdminManager& admin, ControlPointTable& table)
    : Component(tree),
      admin_(admin),
      table_(table),
      pru_command_state(read_only(this, "pru_command_state", "PRU Command State",
                                  "The commanded state: 0 pause, 1 start, 2 stop, 3 reset")
                            .set("value", "3")),
      pru_state(read_only(this, "pru_state", "PRU State",
                          "The reported state: 0 idle, 1 active, 2 error, 3 stopped, 4 complete")
                    .set("value", "0")),
      progress(read_only(this, "progress", "Progress", "The progress the overall process control.").set("value", "0")),
      point_progress(read_only(this, "point_progress", "Point Progress", "The process of the current control point.")
                         .set("value", "0")),
      delta_time(read_only(this, "delta_time", "Delta Time", "The time between samples of the controller.")
                     .set("value", "0")
                     .set("units", "\u00b5s")),
      time_elapsed(member::tree(this, "time_elapsed", "Time Elapsed", "The total elapsed time over the session.")
                       .set("format", ".3f")
                       .set("string_format/value", "")
                       .set("store", "accumulation")),
      time_active(read_only(this, "time_active", "Time Active", "The time spent in the active state during the session.")
                      .set("value", "0")
                      .set("units", "s")
                      .set("format", ".3f")
                      .set("store", "accumulation")),
      safety_test(member::tree(this, "safety_test", "Safety Test",
                               "Tests a series of safety related functions prior to starting a session.")
                      .set("icon", "form")
                      .set("fail_notification/value", "false")
                      .set("fail_notification/hidden", "true")),
      clear_faults_button(
          button(this, "clear_faults_button", "Clear Faults", "clean", "Clears out any active or latching faults.")),
      start_button(button(this, "start_button", "Start", "play", "Start the dose controller.").set("color", "orange")),
      pause_button(button(this, "pause_button", "Pause", "pause", "Pause the dose controller.").set("color", "blue")),
      stop_button(button(this, "stop_button", "Stop", "stop", "Stop the dose controller.").set("color", "red")),
      reset_button(button(this, "reset_button", "Reset", "reset", "Reset current dose delivery.")),
      control_point_count(read_only(this, "control_point_count", "Control Point Count",
                                    "The total number of control points currently loaded in the table.")
                              .set("value", "1")),
      control_point_index(read_only(this, "control_point_index", "Control Point Index",
                                    "The current index in the control point table.")
                              .set("value", "0")),
      point_layer_id(read_only(this, "point_layer_id", "Layer ID", "Layer id of current point.").set("value", "0")),
      points_valid(member::tree(this, "points_valid", "Points Valid", "Specify if points is valid to start treatment.")
                       .set("value", "false")),
      load_points_on_reset(member::tree(this, "load_points_on_reset", "Load Points On Reset",
                                        "Specify if reload control points on reset.")
                               .set("value", "true")
                               .set("store", "config")),
      notification_mode(setting_select(this, "notification_mode", "Notification Mode",
                                       "Determines when the controller will post notifications.")),
      notification_none(option(&notification_mode, "none", "None", "cross",
                               "The controller will never post notifications.")),
      notification_stops(option(&notification_mode, "stops", "Only Stops", "high-priority",
                                "The controller will post notifications for stops only.")),
      notification_stops_and_completion(option(&notification_mode, "stops_and_completion", "Stops and Completion",
                                               "confirm",
                                               "The controller will post notifications for stops and completion.")),
      notification_no_resets(option(&notification_mode, "no_resets", "All Except Resets", "automatic-updates",
                                    "The controller will post notifications for all events except resets.")),
      notification_all(option(&notification_mode, "all", "All Events", "notifications-updated",
                              "The controller will post notifications for all events.")),
      reset_notification_mode(setting_select(this, "reset_notification_mode", "Reset Notifications",
                                             "Determines when the controller will read or clear notifications.")),
      reset_notification_none(option(&reset_notification_mode, "none", "None", "cross",
                                     "The controller will not read or clear notifications.")),
      reset_notification_read(
          option(&reset_notification_mode, "reset_read", "Read All on Reset", "notifications-updated",
                 "The controller will automatically mark all unread notifications read on reset.")),
      reset_notification_clear(
          option(&reset_notification_mode, "reset_clear", "Clear All on Reset", "trash",
                 "The controller will automatically and permanently clear all notifications on reset.")),
      ready_permit(member::tree(this, "ready_permit", "Ready Permit",
                                "This permit must be granted before starting or resuming a session.")),
      stopping_permit(member::tree(this, "stopping_permit", "Stopping Permit",
                                   "If this permit becomes revoked while running, the controller will stop.")),
      pausing_permit(member::tree(this, "pausing_permit", "Pausing Permit",
                                  "If this permit becomes revoked while running, the controller will pause.")),
      window(member::tree(this, "window"), *this),
      acquisition_enabled(member::tree(this, "acquisition_enabled", "Acquisition Enabled",
                                       "Enable/Disable Data acquisition during treatment")
                              .set("value", "false")
                              .set("store", "config")
                              .set("permissions", "protected")),
      evaluation_time(read_only(this, "evaluation_time", "Evaluation Time", nullptr).set("units", "\u03bcs")),
      timestamp_zero(read_only(this, "timestamp_zero", "Timestamp Zero", "Timestamp at the first timeslice")
                         .set("value", "0")
                         .set("units", "ns")),
      time_active_zero(
          read_only(this, "time_active_zero", "Time Active Zero", "Time active until timestamp-zero").set("units", "us")),
      time_zero_compensation(read_only(this, "time_zero_compensation", "Time Zero Compensation",
                                       "Arm update system-time slower pru in realtime, this is the compensation")
                                 .set("units", "us")),
      timeslice_count(read_only(this, "timeslice_count", "Timeslice Count",
                                "Number of timeslices from the start of the treatment")
                          .set("value", "0")),
      timeslice_stopped_max(member::tree(this, "timeslice_stopped_max", "Timeslice Stopped Max",
                                         "Number of timeslices after controller has been stopped")
                                .set("value", "10")
                                .set("store", "config")
                                .set("permissions", "protected")),
      timeslice_row_index(read_only(this, "timeslice_row_index", "Timeslice Row Index",
                                    "Index of the current timeslice in the timeslice table")
                              .set("value", "0")),
      evaluate_period(member::tree(this, "evaluate_period", "Evaluate Period", "The period of evaluation")
                          .set("value", "1")
                          .set("units", "ms")
                          .set("permissions", "protected")),
      operation_mode_interlock(
          disabled_interlock(&ready_permit, "operation_mode_interlock", "Operation Mode",
                             "The operation mode must be in the safe state before starting or resuming.")
              .set("safe_state/value", "medical"),
          admin.mode),
      develop_policy_validation_interlock(
          validation_interlock(&ready_permit, "develop_policy_validation_interlock", "Develop Policy Validation",
                               "immutable_valid",
                               "The develop policy must be in a validated state in order to start or resume."),
          admin.permission.develop.state),
      protected_policy_validation_interlock(
          validation_interlock(&ready_permit, "protected_policy_validation_interlock", "Protected Policy Validation",
                               "immutable_valid",
                               "The protected policy must be in a validated state in order to start or resume."),
          admin.permission.protected_.state),
      prescription_policy_validation_interlock(
          validation_interlock(&ready_permit, "prescription_policy_validation_interlock",
                               "Prescription Policy Validation", "mutable_valid",
                               "The prescription policy must be in a validated state in order to start or resume."),
          admin.permission.prescription.state),
      safety_test_pass_interlock(validation_interlock(&ready_permit, "safety_test_pass_interlock", "Safety Test Pass",
                                                      "pass",
                                                      "The safety test must pass before starting or resuming a session."),
                                 safety_test.state),
      points_valid_interlock(disabled_interlock(&ready_permit, "points_valid_interlock", "Points Valid",
                                                "The Control points must be valid before starting a session."),
                             [this] { return !points_valid.isTrue(); }, {points_valid}),
      elapsed_time_limit_interlock(time_limit_interlock(&stopping_permit, "elapsed_time_limit_interlock",
                                                        "Elapsed Time Limit",
                                                        "The total elapsed time must be less than the given limit."),
                                   time_elapsed, {time_elapsed}),
      active_time_limit_interlock(time_limit_interlock(&stopping_permit, "active_time_limit_interlock",
                                                       "Active Time Limit",
                                                       "The total active time must be less than the given limit."),
                                  time_active, {time_active}),
      stop_counter_watchdog_interlock(
          counter_watchdog(&stopping_permit, "stop_counter_watchdog_interlock",
                           "Monitors the external counter to ensure the system is stopped correctly.")),
      external_counter_watchdog_interlock(
          counter_watchdog(&pausing_permit, "external_counter_watchdog_interlock",
                           "Monitors the external counter to ensure the system is paused correctly.")),
      protected_reset_state_interlock(member::tree(&admin.permission.protected_.write_permit,
                                                   "controller_reset_state_interlock", "Controller Reset State",
                                                   "The controller must be reset to write protected IO."),
                                      [this] { return !isResetCommanded(); }, {pru_command_state}),
      prescription_reset_state_interlock(member::tree(&admin.permission.prescription.write_permit,
                                                      "controller_reset_state_interlock", "Controller Reset State",
                                                      "The controller must be reset to write prescription IO."),
                                         [this] { return !isResetCommanded(); }, {pru_command_state}) {
  // Before anything divides by it.
  keepEvaluatePeriod();

  // Whoever changes the command value, the change is passed on from this one place.
  pru_command_state.get(EVENT_VALUE_CHANGED).connect([this] { writeCommand(); });
  safety_test.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] { onSafetyTestStart(); });
  clear_faults_button.get(EVENT_IO_PRESSED).connect([this] { clearFaults(); });
  // start and resetController test the session state again themselves, so the readonly flags set
  // by refreshButtons are not the only guard on these two buttons.
  start_button.get(EVENT_IO_PRESSED).connect([this] { start(); });
  pause_button.get(EVENT_IO_PRESSED).connect([this] { pause(); });
  stop_button.get(EVENT_IO_PRESSED).connect([this] { stop(); });
  reset_button.get(EVENT_IO_PRESSED).connect([this] { resetController(); });
  // onInitialized connects a second handler to this same event, which refreshes the layer id.
  control_point_index.get(EVENT_VALUE_CHANGED).connect([this] { updateProgress(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  // Acts at the moment of the revocation; outputUpdate repeats the same test on its own passes. A
  // paused session is stopped as well, while under a stop or reset command nothing happens.
  stopping_permit.get(PermitIO::EVENT_REVOKED).connect([this] {
    SessionLock lock(*this);
    if (isStartCommanded() || isPauseCommanded()) stop();
  });
  // Only a started session is paused here, so a revocation during a pause leaves the command as it
  // is.
  pausing_permit.get(PermitIO::EVENT_REVOKED).connect([this] {
    SessionLock lock(*this);
    if (isStartCommanded()) pause();
  });
  get(EVENT_COMPONENT_EVALUATE_SLOW).connect([this] { periodicWork(); });
  get(EVENT_COMPONENT_UPDATE_OUTPUTS).connect([this] { outputUpdate(); });
}

ControllerBase::~ControllerBase() {
  // outside_ holds the connections made on the root, the table and the PRUICSS nodes. Their
  // handlers capture this controller, so they have to be cut before it goes away, or a later event
  // would call into a destroyed object.
  for (const Disconnector& disconnect : outside_) disconnect();
}

void ControllerBase::keepEvaluatePeriod() {
  // The tick divisor divides by the period: 0 becomes the shortest period.
  evaluate_period.get(EVENT_VALUE_CHANGED).connect([this] {
    // If writing 1 below raises the event again, that second run ends at this test.
    if (evaluate_period.value.get() != 0) return;
    LOG("Error: ", getPath(), " evaluate_period 0 replaced by 1 ms");
    evaluate_period.value.set(1u);
  });
  // A negative text reads as a huge unsigned count.
  const auto within_a_day = [](unsigned int ms) { return ms <= period_guard::kDayMs; };
  // The limit is 24 * 60 * 60 * 1000 = 86400000. A text of -1 read as a 32-bit unsigned count
  // would be 4294967295, far above it, and so fails the test.
  period_guard::keep(evaluate_period, 1u, within_a_day, "a period must be at most a day (86400000 ms)");
}

// --- initialisation ------------------------------------------------------------------

void ControllerBase::onInitialized() {
  // The root and the parents can be looked up only once the controller has its place in the tree,
  // which is why these connections are made here and not in the constructor.
  Vertex* top = getRoot();
  // The registers stay locked from the start of a firmware install until its end. unlockRegisters
  // also runs once at the end of this method, to open them for the first time.
  outside_.push_back(top->get(kFirmwareInstallStarted).connect([this] { lockRegisters(); }));
  outside_.push_back(top->get(kFirmwareInstallEnded).connect([this] { unlockRegisters(); }));

  // The button methods post no notice of completion; the change of the state text to completed
  // does. The mode for stops only is left out of the list on purpose, as a completion is not a
  // stop.
  state.get(EVENT_VALUE_CHANGED).connect([this] {
    if (state.value.equals("completed") && modeIs({"all", "no_resets", "stops_and_completion"}))
      notify("Completed Session", "success");
  });

  const auto follow_colour = [this] {
    const std::string colour = state.color.get();
    for (ProgressIO* bar : {&progress, &point_progress})
      if (!bar->color.equals(colour)) bar->color.set(colour);
  };
  // The event reports only later changes, so the bars take the present colour by a direct call.
  // updateDeltaTimeSeconds and updateTickDivisor are each called once below for the same reason.
  follow_colour();
  state.color.get(EVENT_VALUE_CHANGED).connect(follow_colour);

  // A load that brings rows makes the points valid, and one that leaves the table empty makes them
  // invalid. The rows are passed to the hooks under the same lock, so a command cannot slip in
  // between.
  outside_.push_back(table_.get(ControlPointTable::kPointsLoaded).connect([this] {
    SessionLock lock(*this);
    points_valid.value.set(table_.hasRows());
    loadControlPoints();
  }));
  // A reload withdraws the validity at once; a later load that brings rows sets it again.
  outside_.push_back(table_.get(ControlPointTable::kReloaded).connect([this] { points_valid.value.set(false); }));
  outside_.push_back(table_.table.config.row_count.get(EVENT_VALUE_CHANGED).connect([this] {
    SessionLock lock(*this);
    syncControlPointCount();
  }));
  // Handles edits of single rows or blocks. These go through loadRangePoint and leave points_valid
  // alone, unlike a full load.
  outside_.push_back(table_.table.rowsChanged.connect([this](RowRange range) {
    SessionLock lock(*this);
    loadControlPointRange(range.first, range.last);
  }));

  delta_time.get(EVENT_VALUE_CHANGED).connect([this] { updateDeltaTimeSeconds(); });
  updateDeltaTimeSeconds();
  outside_.push_back(table_.timeslice.get(EVENT_VALUE_CHANGED).connect([this] { updateTickDivisor(); }));
  updateTickDivisor();

  // With 5 points, the indexes 0 to 4 refresh the layer id, while an index of 5 lies past the last
  // row and leaves the layer of the last point on show.
  control_point_index.get(EVENT_VALUE_CHANGED).connect([this] {
    if (control_point_index.value.get() < control_point_count.value.get()) updateCurrentPoint();
  });

  attachToDevice();
  dependOnPRU();
  // Comes after the connections and the window list are in place, so that registersUnlocked finds
  // the controller fully set up.
  unlockRegisters();
}

// Walks up from the parent to the nearest ancestor that has PRUICSS children and connects to each
// of those children. The walk ends there, so subsystems further up are not involved.
void ControllerBase::dependOnPRU() {
  // A session's counts and commands live in the firmware of the board the
  // controller belongs to (or, for a controller of its own, the data it
  // guards is acquired there): until the operator's reset, reloading or
  // halting that firmware would restart or lose the session.
  for (Vertex* holder = getParent(); holder; holder = holder->getParent()) {
    bool found = false;
    holder->forEachChild<PRUICSS>([this, &found](PRUICSS* subsystem) {
      found = true;
      outside_.push_back(subsystem->sessions.connect([this](std::vector<std::string>& active) {
        // The handler adds a line to the caller's list unless a reset is commanded. A paused
        // session gives the path followed by "is paused", and a controller whose state is still
        // unset is listed as "not reset".
        if (isResetCommanded()) return;
        const std::string text = stateText();
        active.push_back(getPath() + " is " + (text.empty() ? std::string("not reset") : text));
      }));
    });
    if (found) return;
  }
}

void ControllerBase::unlockRegisters() {
  SessionLock lock(*this);
  // The flag is cleared before the hook runs, so code called from registersUnlocked already finds
  // the registers open. The release order makes earlier writes visible to a thread that reads the
  // cleared flag with acquire.
  registers_locked_.store(false, std::memory_order_release);
  registersUnlocked();
}

// Keeps the sample time as seconds in an atomic, so readers need neither the unit text nor a
// conversion: 250 µs is stored as 0.00025.
void ControllerBase::updateDeltaTimeSeconds() {
  const double seconds = unit_table::convert(delta_time.units.get(), "s", delta_time.value.get());
  delta_time_s_.store(static_cast<float>(seconds), std::memory_order_relaxed);
}

// Works out how many periodic passes make up one timeslice: a timeslice of 100 and a period of 5
// give 20. A period of 0 is taken as 1 here too, so the division holds whatever the order in which
// the values are set.
void ControllerBase::updateTickDivisor() {
  const unsigned int period = evaluate_period.value.get();
  tick_divisor_.store(table_.timeslice.value.get() / (period == 0 ? 1u : period), std::memory_order_relaxed);
}

// --- queries -------------------------------------------------------------------------

bool ControllerBase::isStartAllowed() const {
  // A resume has to pass the same test as a first start. That works because a paused session is
  // reported as idle too; only the command tells the two apart.
  return isIdle() && ready_permit.isGranted() && stopping_permit.isGranted() && pausing_permit.isGranted();
}

bool ControllerBase::isStartDisabled() const { return !isStartAllowed(); }

// An unset state reads as empty text. That matches neither ready nor locked, so refreshButtons
// keeps the uploads closed until a state is known.
std::string ControllerBase::stateText() const { return state.value.isUnset() ? std::string() : state.value.get(); }

// Without locked settings the answer is false whatever the state says, so periodicWork releases
// the acquisition windows only after a start that locked them.
bool ControllerBase::isSessionFinished() const {
  if (!settingsLocked()) return false;
  const std::string text = stateText();
  return text == "stopped" || text == "completed";
}

// Compares the stored option name exactly. Each caller lists the modes in which its event is
// wanted, so a new mode has to be added at every call that should notify under it. An unset mode
// matches nothing and keeps the controller silent.
bool ControllerBase::modeIs(std::initializer_list<const char*> modes) const {
  if (notification_mode.value.isUnset()) return false;
  const std::string mode = notification_mode.value.get();
  for (const char* name : modes)
    if (mode == name) return true;
  return false;
}

void ControllerBase::notify(const char* message, const char* category) const { logEvent(message, category); }

// The first test that fits wins, so their order matters: an idle controller with pause commanded
// shows paused even when every permit is granted and ready would fit as well. A state that fits
// none of the tests ends as stopped. The texts are read back by isSessionFinished, refreshButtons
// and the completion handler, so they have to be changed together.
void ControllerBase::showSessionState() {
  const auto show = [this](const char* text, const char* colour) {
    state.value.set(text);
    set_colour(state, colour);
  };
  if (isActive())
    show("dosing", "orange");
  else if (isComplete())
    show("completed", "blue");
  else if (isStopped())
    show("stopped", "red");
  else if (isIdle() && isPauseCommanded())
    show("paused", "blue");
  else if (isIdle() && isStartAllowed())
    show("ready", "green");
  else if (isIdle())
    show("locked", "gray");
  else
    show("stopped", "red");
}

// Uses setAlways where most other values here use set, because repeating a command, such as a
// second stop, is a request in its own right.
void ControllerBase::command(unsigned short value) { pru_command_state.value.setAlways(value); }

// --- commands --------------------------------------------------------------------------

void ControllerBase::start() {
  SessionLock lock(*this);
  accumulateActiveTime();
  // A start pressed while an error is reported turns into a stop. The operator has to start again
  // once the error is gone.
  if (isError()) {
    stop();
    refreshButtons();
    return;
  }
  // Not while the stopping or pausing permit is revoked either: the output
  // update would stop or pause such a session within a cycle, but the
  // firmware doses from the command on, and that cycle is 50 ms on some
  // products (a chamber without its high voltage among them).
  if (!isStartAllowed()) {
    refreshButtons();
    return;
  }
  // A calibration of the device switches the ranges, units and rates that
  // the session counts in; it ends first.
  if (const auto* device = dynamic_cast<const Device*>(getParent())) {
    if (const SequenceNode* calibration = CalibrationManager::calibrationBusy(*device)) {
      LOG("Error: ", getPath(), " start refused: the calibration ", calibration->getPath(), " runs");
      refreshButtons();
      return;
    }
  }
  // The loaded points are used up by this session.
  if (points_valid.value.isUnset() || points_valid.value.get()) points_valid.value.set(false);
  // The count, the progress and the layer id are brought up to date before the firmware gets the
  // command, so the display already fits the session when dosing begins.
  syncControlPointCount();
  updateCurrentPoint();
  // Only a start out of reset restarts the clock; a resume keeps the elapsed time. Both this test
  // and the choice between Resumed and Started read the old command, so they have to stay ahead of
  // command(1), which overwrites it.
  if (isResetCommanded()) time_elapsed.start();
  if (modeIs({"all", "no_resets"}))
    notify(isPauseCommanded() ? "Resumed Session" : "Started Session", "important");
  // The windows are told to collect before the start command goes out, so that the beginning of
  // the dose is not missed. With acquisition disabled the settings stay unlocked and periodicWork
  // has nothing to release later.
  if (acquisition_enabled.isTrue()) lockSettings();
  command(1);
  refreshButtons();
}

void ControllerBase::pause() {
  SessionLock lock(*this);
  accumulateActiveTime();
  // Notifies only on the way out of a start, so a pause repeated while already paused adds no
  // second notice. The test has to run before command(0) replaces the 1.
  if (modeIs({"all", "no_resets"}) && isStartCommanded()) notify("Paused Session", "important");
  command(0);
  refreshButtons();
}

void ControllerBase::stop() {
  SessionLock lock(*this);
  // Must come before command(2). A paused session is recognised by its command alone, so the time
  // since the last update would be lost once the stop is in place.
  accumulateActiveTime();
  if (modeIs({"all", "no_resets", "stops_and_completion", "stops"})) notify("Stopped Session", "fault");
  command(2);
  refreshButtons();
}

void ControllerBase::resetController() {
  SessionLock lock(*this);
  accumulateActiveTime();
  // A running or paused session must be stopped first.
  if (isActive() || isPauseCommanded()) {
    refreshButtons();
    return;
  }
  safety_test.clear();
  // With 3 commanded, the condition of the two reset state interlocks on the protected and
  // prescription write permits is no longer met, so they stop holding those permits back.
  command(3);
  table_.reloadTables();
  StringIO& pending = table_.volumetric_slice_pending_file_name;
  // A pending slice file becomes the current one at the reset. An unset or empty name means that
  // nothing waits, and emptying the name afterwards keeps the next reset from loading the same
  // file again.
  if (!pending.value.isUnset() && !pending.value.get().empty()) {
    StringIO& current = table_.volumetric_slice_file_name;
    const std::string name = pending.value.get();
    if (current.value.isUnset() || current.value.get() != name) current.value.set(name);
    // The delayed call captures the address of the table and not this controller, so it relies
    // only on the table still being there 10 ms later. The path is read when the call runs, not
    // now.
    ControlPointTable* table = &table_;
    setTimeout(10, [table] { table->loadFileCSV(table->volumetric_slice_file_path); });
    pending.value.set(std::string());
  }
  // Has to follow the reload: kReloaded withdraws points_valid and kPointsLoaded sets it again
  // when there are rows. In the opposite order a reset could end with invalid points.
  if (load_points_on_reset.isTrue()) table_.loadPoints();
  progress.reset();
  point_progress.reset();
  time_elapsed.start();
  // Only the stopping and pausing permits are cleared here; ready_permit keeps its faults.
  stopping_permit.clearFaults();
  pausing_permit.clearFaults();
  if (modeIs({"all"})) notify("Reset", "info");
  if (reset_notification_mode.value.equals("reset_read"))
    markAllNotificationsRead();
  else if (reset_notification_mode.value.equals("reset_clear"))
    clearAllNotifications();
  resetTimeslice();
  refreshButtons();
}

void ControllerBase::accumulateActiveTime() {
  // Updates time_elapsed, not time_active, and a pause counts too: 60 s of dosing, a 30 s pause
  // and 20 s more dosing make 110 s. Under a stop or reset command the time stands still once the
  // firmware is no longer active.
  if (isActive() || isPauseCommanded()) time_elapsed.update();
}

// Runs when the test sequence is queued, so that faults left from earlier do not carry over into
// its result.
void ControllerBase::onSafetyTestStart() { clearFaults(); }

void ControllerBase::stop0() {
  // The session is commanded to stop before the base class carries out its own stop.
  stop();
  Component::stop0();
}

// --- buttons ---------------------------------------------------------------------------

void ControllerBase::refreshButtons() {
  // Read once, so that the readonly flag and the colour agree even if a permit changes between the
  // two lines.
  const bool start_disabled = isStartDisabled();
  set_readonly(start_button, start_disabled);
  set_colour(start_button, start_disabled ? "gray" : "orange");
  start_button.spinning.value.set(isActive());

  const bool pause_disabled = !(isActive() || isError());
  set_readonly(pause_button, pause_disabled);
  set_colour(pause_button, pause_disabled ? "gray" : "blue");

  // Stop is also open while paused, unlike the pause button. This is the way out of a pause
  // without resuming, since resetController refuses a paused session.
  const bool stop_disabled = !(isActive() || isError() || isPauseCommanded());
  set_readonly(stop_button, stop_disabled);
  set_colour(stop_button, stop_disabled ? "gray" : "red");

  // The button opens as soon as a stop is commanded, but resetController still refuses for as long
  // as the firmware reports the session as active.
  set_readonly(reset_button, !(isComplete() || isStopped() || isStopCommanded() || isResetCommanded()));

  // No new points or configuration while a session is under way.
  const std::string text = stateText();
  // After a stop or a completion the uploads stay closed until a reset brings the state back to
  // ready or locked.
  const bool uploads_closed = text != "ready" && text != "locked";
  set_readonly(table_.configuration_upload, uploads_closed);
  set_readonly(table_.points_upload, uploads_closed);
}

// --- periodic work, output update, evaluation -----------------------------------------

void ControllerBase::periodicWork() {
  SessionLock lock(*this);
  // Comes first because syncTimeslice keeps overwriting one row until a time zero exists; taken
  // here, it already counts for a capture in the same pass.
  updateSessionTime();
  accumulateActiveTime();
  // Each call counts one tick, so it has to be made on every pass, even when nothing is captured.
  if (divideTick()) {
    if (isActive()) {
      syncTimeslice();
    } else if (!isIdle() && stopped_timeslices_ < timeslice_stopped_max.value.get()) {
      ++stopped_timeslices_;
      syncTimeslice();
    }
  }
  // A pause is not a finished session, so the windows keep collecting until the state is stopped
  // or completed.
  if (isSessionFinished()) unlockSettings();
  refreshButtons();
}

void ControllerBase::outputUpdate() {
  SessionLock lock(*this);
  // The current command is written on every pass and not only when it changes, before the permits
  // are looked at.
  writeCommand();
  // Once stop has commanded 2, this test fails on the next pass, so a permit that stays revoked
  // does not post a new stop notification each cycle. Testing it before the pausing permit makes
  // stop win when both are revoked.
  if ((isStartCommanded() || isPauseCommanded()) && stopping_permit.isRevoked()) {
    stop();
    return;
  }
  if (isStartCommanded() && pausing_permit.isRevoked()) pause();
}

void ControllerBase::evaluate() {
  const std::uint64_t start = xtime::cycles();
  Component::evaluate();
  // Dividing by 1000 turns nanoseconds into the microseconds of the field: 12000 ns is shown as
  // 12.
  evaluation_time.value.set(static_cast<double>(xtime::elapsed_ns(start) / 1000));
}

// --- control points --------------------------------------------------------------------

void ControllerBase::syncControlPointCount() {
  // An empty table counts as 1 point, which is also the initial value, so updateProgress is not
  // handed a count of 0.
  control_point_count.value.set(table_.hasRows() ? table_.table.rowCount() : 1u);
  updateProgress();
}

void ControllerBase::loadControlPoints() {
  if (!table_.hasRows()) return;
  // The count is read again after each hook, which may add rows.
  for (std::uint32_t index = 0; index < table_.table.rowCount(); ++index) loadControlPoint(index, table_);
  // One notification for the whole table replaces one for each row that the hooks have filled in.
  table_.table.notifyAllRowsChanged();
}

// Does nothing unless overridden. The index is passed by reference, so an override that inserts
// rows can move the loop past them: raising it from 4 to 6 makes 7 the next row. The same holds
// for loadRangePoint below.
void ControllerBase::loadControlPoint(std::uint32_t&, ControlPointTable&) {}

void ControllerBase::loadControlPointRange(std::uint32_t first, std::uint32_t last) {
  // The empty range (last = first - 1) names no row to highlight.
  if (!table_.hasRows() || RowRange{first, last}.empty()) return;
  // Both ends belong to the range: first 3 and last 5 load the rows 3, 4 and 5.
  for (std::uint32_t index = first; index <= last; ++index) {
    loadRangePoint(index, table_);
    // With last at 4294967295 the loop condition could never fail, and the increment would wrap to
    // 0 and start over. Leaving before the increment avoids that, and >= also covers a hook that
    // has moved the index beyond last.
    if (index >= last) break;  // also at the top of the range of u32
  }
  // The end of the highlight is one past the last row, while the focus is on that row itself: last
  // 5 gives 6 and 5.
  table_.table.config.highlight_row_end.value.set(last + 1);
  table_.table.config.focus_row.value.set(last);
}

void ControllerBase::loadRangePoint(std::uint32_t&, ControlPointTable&) {}

void ControllerBase::updateCurrentPoint() {
  if (!table_.hasRows()) return;
  const std::uint32_t index = control_point_index.value.get();
  // An index past the last row keeps the previous layer id on show and avoids reading a cell
  // outside the table.
  if (index >= table_.table.rowCount()) return;
  const std::uint32_t word = table_.table.cell(index, 1);
  // The layer column holds whole numbers in the type the map gives it.
  const std::vector<int> types = table_.table.config.column_types.value.get();
  // A map with fewer than two column types says nothing about column 1, so its word is then taken
  // as an integer.
  if (types.size() > 1 && types[1] == Float32) {
    // The cell holds raw bits, so a float has to be reinterpreted and not converted: 0x40400000 is
    // 3.0 and gives layer 3, while read as an integer it would be 1077936128. A negative number or
    // NaN fails the comparison and gives 0, which also avoids an undefined cast to unsigned.
    const float layer = std::bit_cast<float>(word);
    point_layer_id.value.set(layer >= 0.0f ? static_cast<unsigned int>(layer) : 0u);
  } else {
    point_layer_id.value.set(word);
  }
}

// --- session time and timeslices --------------------------------------------------------

void ControllerBase::updateSessionTime() {
  // Takes the time zero once after each reset. The value must be 0 and must carry a timestamp,
  // which tells a zero that was written from one that never was. Once the clock time is stored,
  // the value is no longer 0 and later passes leave it alone.
  if (timestamp_zero.value.timestamp() != 0 && timestamp_zero.value.get() == 0)
    timestamp_zero.value.set(xtime::now_ns());
}

bool ControllerBase::divideTick() {
  // The counter is raised before the comparison, so a divisor of 20 answers true on the 20th call,
  // and a divisor of 0 behaves like 1. Using >= also copes with a divisor lowered in between: with
  // the counter at 12 and a change from 20 to 5, the next call is due.
  if (++tick_counter_ >= tick_divisor_.load(std::memory_order_relaxed)) {
    tick_counter_ = 0;
    return true;
  }
  return false;
}

void ControllerBase::syncTimeslice() {
  // When the table cannot capture, neither the row index nor the count moves, so no gap appears in
  // the numbering.
  if (!table_.canCaptureTimeslice()) return;
  TableSharedPRU& timeslices = table_.timeslice_table;
  const std::uint32_t row = timeslice_row_index.value.get();
  timeslices.captureRow(row);
  // Before the time zero is known the same row is overwritten.
  if (timestamp_zero.value.get() == 0) return;
  timeslices.notifyRowChanged(row);
  timeslice_count.value.setAlways(timeslice_count.value.get() + 1);
  // The table is used as a ring. With a capacity of 1000, row 999 is followed by row 0 and
  // circular_count goes up by one; after 2500 timeslices the count is 2500, circular_count is 2
  // and the next row is 500.
  const std::uint32_t next = row + 1 >= timeslices.rowCapacity() ? 0u : row + 1;
  timeslice_row_index.value.set(next);
  if (next == 0) timeslices.circular_count.value.set(timeslices.circular_count.value.get() + 1);
}

// The row index, the counts and the time zero go back together. If one were left out, the rows of
// the next session would be placed or counted by the values of the last one.
void ControllerBase::resetTimeslice() {
  set_zero(timeslice_row_index);
  set_zero(timeslice_count);
  // Starting the ticks over gives the first timeslice after a reset its full length.
  tick_counter_ = 0;
  // Stamped at 0: the next slow evaluation takes the new time zero.
  set_zero(timestamp_zero);
  stopped_timeslices_ = 0;
  set_zero(table_.timeslice_table.circular_count);
}

// --- acquisition windows ------------------------------------------------------------------

namespace {

void collect_windows(Node& node, std::vector<TableWindowAcquisition*>& out) {
  // Searches depth first and adds a window before those below it. A hidden window is left out, but
  // its children are still searched. The list holds plain pointers, so the windows have to outlive
  // its use.
  for (Node* child : node.childrenByIndex<Node>()) {
    if (auto* window = dynamic_cast<TableWindowAcquisition*>(child))
      if (!window->hidden.get()) out.push_back(window);
    collect_windows(*child, out);
  }
}

}  // namespace

void ControllerBase::attachToDevice() {
  // The search starts at the device and not at this controller, so windows of its sibling nodes
  // are found too. Without a Device as parent the list stays empty, and locking or unlocking the
  // settings only changes the flag. It is filled once, so a window hidden or shown later does not
  // alter it.
  auto* device = dynamic_cast<Device*>(getParent());
  if (!device) return;
  collect_windows(*device, acquisition_);
}

// A resume comes through start as well, and a pause does not unlock, so collect can be called
// again on a window that is already collecting.
void ControllerBase::lockSettings() {
  settings_locked_.store(true, std::memory_order_relaxed);
  for (TableWindowAcquisition* window : acquisition_) window->collect();
}

void ControllerBase::unlockSettings() {
  // The flag is cleared before the windows are cancelled, so code reached from cancel no longer
  // finds the settings locked.
  settings_locked_.store(false, std::memory_order_relaxed);
  for (TableWindowAcquisition* window : acquisition_) window->cancel();
}

// --- renderings ---------------------------------------------------------------------------

HTML& ControllerBase::renderHook(HTML& element) const { return element; }

HTML& ControllerBase::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Component::renderSummaryHTML(element, label);
  safety_test.universalButtonOptions(summary);
  // The buttons are drawn as refreshButtons last left them; no state is worked out while
  // rendering.
  for (const ButtonIO* command : {&start_button, &pause_button, &stop_button, &reset_button})
    command->renderInputHTML(summary).setAttribute("iconic", "true");
  return summary;
}

HTML& ControllerBase::renderCommandRow(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  state.renderInputHTML(row).setAttribute("style", "width: 5rem;");
  safety_test.universalButtonOptions(row);
  for (const ButtonIO* command : {&start_button, &pause_button, &stop_button, &reset_button})
    command->renderInputHTML(row).setAttribute("fill", "true");
  return row;
}

HTML& ControllerBase::renderValueHTML(HTML& element) const {
  renderCommandRow(element);
  progress.renderPreviewHTML(element);
  point_progress.renderPreviewHTML(element);
  // The raw numbers appear in develop mode only. The two fields use different codes: 3 means reset
  // as a command but stopped as a reported state, and 0 means pause in one and idle in the other.
  if (isDevelopMode()) {
    HTML& develop = element.addRow("gaps justify-evenly");
    pru_command_state.renderPreviewHTML(develop).addClass("bp5-inline compact");
    pru_state.renderPreviewHTML(develop).addClass("bp5-inline compact");
  }
  return element;
}

HTML& ControllerBase::renderContentHTML(HTML& element) const {
  renderHook(element);

  HTML& points = table_.renderDetailsHTML(element);
  // The list type is spelled out because the members have different types, and the compiler could
  // not deduce a common base pointer from them.
  for (const IOBase* io : std::initializer_list<const IOBase*>{&control_point_count, &control_point_index,
                                                               &load_points_on_reset})
    io->renderPreviewHTML(points).addClass("bp5-inline compact");

  HTML& signals = element.addSection("", "Control Signals", "many-to-one");
  // Takes whatever signal nodes are children of the controller, so one added by a derived class
  // appears without a change here.
  for (const ProcessSignalNode* signal : childrenByIndex<ProcessSignalNode>()) signal->renderDetailsHTML(signals);

  HTML& notifications = element.addSection("", "Notifications", "notifications");
  notification_mode.renderPreviewHTML(notifications).addClass("bp5-inline");
  reset_notification_mode.renderPreviewHTML(notifications).addClass("bp5-inline");

  HTML& timeslice = element.addSection("", "Timeslice", "history");
  for (const IOBase* io : std::initializer_list<const IOBase*>{&table_.timeslice, &timestamp_zero, &time_active_zero,
                                                               &time_zero_compensation, &timeslice_count,
                                                               &timeslice_stopped_max})
    io->renderPreviewHTML(timeslice).addClass("bp5-inline compact");

  HTML& acquisition = element.addSection("", "Data Acquisition", "series-add");
  acquisition_enabled.renderPreviewHTML(acquisition).addClass("bp5-inline compact");
  // Uses the list gathered by attachToDevice, so windows that were hidden at initialisation are
  // missing here as well.
  for (const TableWindowAcquisition* window : acquisition_) window->renderDetailsHTML(acquisition);

  safety_test.renderDetailsHTML(element);
  ready_permit.renderDetailsHTML(element);
  stopping_permit.renderDetailsHTML(element);
  pausing_permit.renderDetailsHTML(element);
  return element;
}
