#pragma once
// The base of every process controller: the node that runs one beam-delivery
// session at a time against the control points of its table. It holds the
// session's command buttons, the commanded and reported states, progress and
// timers, the safety test, the notification settings and three permits whose
// interlocks decide whether a session may start and when it must stop or
// pause; it places two interlocks under the write permits of the
// administration's "protected" and "prescription" policies, so that those
// settings can only be written while the controller is reset.
//
// What a session is doing is the product controller's business: it answers
// the state and command queries (from a PRU register block or from IOs of
// its own) and turns them into the state text in its onEvaluate. The base
// answers every query false except isError, so a bare controller turns a
// start into a stop.
//
// A start is refused, with an "Error: " line, while a calibration of the
// device the controller is a child of runs (products/CalibrationManager.h).
//
// Register lock. Set from construction to the end of initialisation and
// between the root's firmware-installation events 51 and 52; a board that
// reprograms its converter holds it with a RegisterLock. While it is set the
// controller neither writes nor reads the counters of its register block.
//
// Threads. The commands run on web sessions, the local display and permit
// reactions; the periodic work and the output update run on the control
// loop, which holds the components' tree lock around them. One controller's
// commands, periodic work and output update never run at the same time: each
// takes the tree lock and then the controller's own recursive lock (commands
// call each other, and a permit revoked inside an evaluation stops the
// session). The tree lock comes first because the IOs a command sets
// re-evaluate permits, which take it; in that order no other controller's
// lock can be waited for while this one is held. The register lock is an
// atomic flag that a board may set from its own thread.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/InterlockIO.h"
#include "core/PermitIO.h"
#include "core/ProgressIO.h"
#include "core/RangeInterlockIO.h"
#include "core/SelectIO.h"
#include "core/StateIO.h"
#include "core/StateInterlockIO.h"
#include "core/TimerIO.h"
#include "core/WatchdogInterlockIO.h"
#include "test/Test.h"
#include "web/WorkWindow.h"

class AdminManager;
class ControlPointTable;
class TableWindowAcquisition;

class ControllerBase : public Component {
 public:
  // Root events that bracket the installation of a firmware update.
  static constexpr Events kFirmwareInstallStarted = static_cast<Events>(51);
  static constexpr Events kFirmwareInstallEnded = static_cast<Events>(52);

  ControllerBase(const VTree& tree, AdminManager& admin, ControlPointTable& table);
  ~ControllerBase() override;

  // --- state and command queries ------------------------------------------------
  virtual bool isIdle() const { return false; }
  virtual bool isActive() const { return false; }
  virtual bool isComplete() const { return false; }
  virtual bool isError() const { return true; }
  virtual bool isStopped() const { return false; }
  // True unless idle with the ready, stopping and pausing permits granted.
  virtual bool isStartDisabled() const;
  // Copies the commanded state where the session runs; nothing here.
  virtual void writeCommand() {}
  virtual bool isPauseCommanded() const { return false; }
  virtual bool isStartCommanded() const { return false; }
  virtual bool isStopCommanded() const { return false; }
  virtual bool isResetCommanded() const { return false; }

  // --- commands -----------------------------------------------------------------
  virtual void start();
  virtual void pause();
  virtual void stop();
  virtual void resetController();

  // While a session runs or is paused: "time_elapsed" follows the clock.
  virtual void accumulateActiveTime();

  // --- control points -------------------------------------------------------------
  // "control_point_count" := the table's row count, 1 while it is empty.
  virtual void syncControlPointCount();
  // loadControlPoint over every row, then every row reported changed.
  virtual void loadControlPoints();
  // The product's hook for one point of a full load; a hook that used
  // several rows advances `index` to the last of them.
  virtual void loadControlPoint(std::uint32_t& index, ControlPointTable& table);
  // loadRangePoint over first to last, then the highlight and focus follow.
  virtual void loadControlPointRange(std::uint32_t first, std::uint32_t last);
  virtual void loadRangePoint(std::uint32_t& index, ControlPointTable& table);

  virtual void refreshButtons();

  // --- session time and timeslices ----------------------------------------------------
  // "point_layer_id" := the layer of the current point.
  virtual void updateCurrentPoint();
  // Records the current timeslice row; advances the row once time zero is known.
  virtual void syncTimeslice();
  virtual void resetTimeslice();
  // True on every tick-divisor-th call (every call with a divisor of 0).
  virtual bool divideTick();
  // Takes the session's time zero from the clock once it has been reset.
  virtual void updateSessionTime();
  virtual void updateProgress() {}

  virtual void onSafetyTestStart();
  // Lists the visible acquisition windows of the device this controller is
  // a child of.
  virtual void attachToDevice();
  virtual void lockSettings();
  virtual void unlockSettings();
  virtual bool isSessionFinished() const;
  // The product controller's own content; returns the element.
  virtual HTML& renderHook(HTML& element) const;

  // --- operations of the bases ------------------------------------------------------
  void stop0() override;
  // The evaluation, timed into "evaluation_time".
  void evaluate() override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Component::renderSummaryHTML;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;

  // Idle with the ready, stopping and pausing permits granted.
  bool isStartAllowed() const;

  // --- register lock ------------------------------------------------------------------
  void lockRegisters() { registers_locked_.store(true, std::memory_order_release); }
  // Clears the lock under the session's lock, then lets the controller write
  // what it could not write meanwhile (registersUnlocked), so that no command
  // or start goes out between the release and those writes.
  void unlockRegisters();
  bool registersLocked() const { return registers_locked_.load(std::memory_order_acquire); }

  // Holds the lock for its own lifetime and then puts back what it found, so
  // that a reconfiguration during start-up or a firmware installation does
  // not lift the lock early, and a throwing one never leaves it set.
  class RegisterLock {
   public:
    explicit RegisterLock(ControllerBase* controller)
        : controller_(controller), was_locked_(controller && controller->registersLocked()) {
      if (controller_) controller_->lockRegisters();
    }
    ~RegisterLock() {
      if (controller_ && !was_locked_) controller_->unlockRegisters();
    }
    RegisterLock(const RegisterLock&) = delete;
    RegisterLock& operator=(const RegisterLock&) = delete;

   private:
    ControllerBase* controller_;
    bool was_locked_;
  };

  // --- what the subclasses and pages read -----------------------------------------------
  AdminManager& admin() const { return admin_; }
  ControlPointTable& table() const { return table_; }
  float deltaTimeSeconds() const { return delta_time_s_.load(std::memory_order_relaxed); }
  std::uint32_t tickDivisor() const { return tick_divisor_.load(std::memory_order_relaxed); }
  bool settingsLocked() const { return settings_locked_.load(std::memory_order_relaxed); }
  const std::vector<TableWindowAcquisition*>& acquisitionWindows() const { return acquisition_; }
  // The state text, "" while never set.
  std::string stateText() const;

 protected:
  // The lock of one controller's commands, periodic work and output update
  // (see Threads above); taken again by a thread that holds it.
  class SessionLock {
   public:
    explicit SessionLock(const ControllerBase& controller) : own_(controller.session_mutex_) {}

   private:
    Component::TreeLock tree_;
    std::lock_guard<std::recursive_mutex> own_;
  };

  // Run by unlockRegisters with the session's lock held: a controller whose
  // targets depend on what a lock holder changed writes them again.
  virtual void registersUnlocked() {}

  // The state text and its colour from the state queries, as every product
  // controller shows it in its onEvaluate: "dosing", "completed", "stopped",
  // "paused", "ready", "locked", and "stopped" for an error or no block.
  void showSessionState();
  // Posts the message to the notification inbox and the log.
  void notify(const char* message, const char* category) const;
  bool modeIs(std::initializer_list<const char*> modes) const;
  // The value row every controller starts its value area with: the state,
  // the safety test's button and the four commands.
  HTML& renderCommandRow(HTML& element) const;

 private:
  void onInitialized();
  // Refuses a reprogramming or stop of the PRU subsystems of the nearest
  // holder that has any while this controller is not reset.
  void dependOnPRU();
  void periodicWork();
  void outputUpdate();
  void updateTickDivisor();
  void updateDeltaTimeSeconds();
  void keepEvaluatePeriod();
  // "pru_command_state" := value, stamped and notified even when unchanged.
  void command(unsigned short value);

  AdminManager& admin_;
  ControlPointTable& table_;
  mutable std::recursive_mutex session_mutex_;
  std::atomic<bool> registers_locked_{true};
  std::atomic<float> delta_time_s_{0.0f};
  std::atomic<std::uint32_t> tick_divisor_{0};
  std::uint32_t tick_counter_ = 0;
  std::atomic<bool> settings_locked_{false};
  std::uint32_t stopped_timeslices_ = 0;
  std::vector<TableWindowAcquisition*> acquisition_;
  // Subscriptions on vertices that may outlive the controller (the root,
  // the table), removed when it goes.
  std::vector<Disconnector> outside_;

 public:
  StateIO<unsigned short> pru_command_state;
  StateIO<unsigned short> pru_state;
  ProgressIO progress;
  ProgressIO point_progress;
  AnalogIO delta_time;
  TimerIO time_elapsed;
  IO<float> time_active;
  Test safety_test;
  ButtonIO clear_faults_button;
  ButtonIO start_button;
  ButtonIO pause_button;
  ButtonIO stop_button;
  ButtonIO reset_button;
  IO<unsigned int> control_point_count;
  IO<unsigned int> control_point_index;
  IO<unsigned int> point_layer_id;
  DigitalIO points_valid;
  DigitalIO load_points_on_reset;
  SelectIO notification_mode;
  ButtonIO notification_none;
  ButtonIO notification_stops;
  ButtonIO notification_stops_and_completion;
  ButtonIO notification_no_resets;
  ButtonIO notification_all;
  SelectIO reset_notification_mode;
  ButtonIO reset_notification_none;
  ButtonIO reset_notification_read;
  ButtonIO reset_notification_clear;
  PermitIO ready_permit;
  PermitIO stopping_permit;
  PermitIO pausing_permit;
  ReferenceWorkWindow<ControllerBase> window;
  DigitalIO acquisition_enabled;
  AnalogIO evaluation_time;
  IO<unsigned long long> timestamp_zero;
  IO<unsigned int> time_active_zero;
  IO<unsigned int> time_zero_compensation;
  IO<unsigned int> timeslice_count;
  IO<unsigned int> timeslice_stopped_max;
  IO<unsigned int> timeslice_row_index;
  IO<unsigned int> evaluate_period;

  // Under ready_permit.
  StateInterlockIO operation_mode_interlock;
  StateInterlockIO develop_policy_validation_interlock;
  StateInterlockIO protected_policy_validation_interlock;
  StateInterlockIO prescription_policy_validation_interlock;
  StateInterlockIO safety_test_pass_interlock;
  InterlockIO points_valid_interlock;
  // Under stopping_permit.
  RangeInterlockIO elapsed_time_limit_interlock;
  RangeInterlockIO active_time_limit_interlock;
  WatchdogCounterInterlockIO stop_counter_watchdog_interlock;
  // Under pausing_permit.
  WatchdogCounterInterlockIO external_counter_watchdog_interlock;
  // Under the write permits of the "protected" and "prescription" policies.
  InterlockIO protected_reset_state_interlock;
  InterlockIO prescription_reset_state_interlock;
};
