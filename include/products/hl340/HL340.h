#pragma once
// The treatment monitor console: a board product on the AM335x that counts
// the dose pulses of the beam, shows the beam state on lamps, a key switch
// and a local touch display, opens two relays (pause and overflow) when
// something is wrong, and exchanges its state with the external treatment
// control system (TCS). Its configuration names the PRU firmware (the pulse
// counter "hl340_counter_app" on core 0, "hl340_pru1" on core 1), the
// external timer clock input for timer 7 and a 5 ms I2C poll of bus 2; the
// configuration element's own attributes win over these defaults.
//
// Wiring (board GPIO lines):
//   key switch OFF gpio0_30, PREP gpio1_28, TREAT gpio0_31 (inputs);
//   start button contact gpio1_2, lamp gpio1_18; pause gpio1_3, lamp gpio1_19;
//   relay A (pause) drive gpio1_6, sense gpio1_4; relay B (overflow) drive
//   gpio1_7, sense gpio1_1 (both senses read low for closed contacts);
//   EMO contact A gpio1_31 (high while not pressed), contact B gpio1_30 and
//   the auxiliary contact gpio1_5 (both at the opposite level of A while
//   healthy); 24 V sense gpio2_5 (high on external power);
//   error output gpio2_3; gpio2_1 and gpio2_4 held high; gpio1_0 and
//   gpio1_29 configured as inputs only.
// On I2C bus 2: the port expander (32) with the key lamps and the
// amplifier's enable, the audio amplifier (24) and the battery monitor (8).
//
// The dose model "dose" (HL340Dose) counts from the board's eQEP module 0
// and the firmware's counts in PRU shared RAM; it starts each time the PRU
// subsystem has cleared its shared RAM (event 48). Byte 240 of PRU shared
// RAM is the pulse cable flag ("cable_state").
//
// The link to the TCS: "arm_heartbeat", "func_state", "op_state", the PRU
// heartbeats and the three readiness flags are the console's outputs;
// "control_system_heartbeat" and the IOs of "treatment_controller" are the
// TCS's and read-only for every other writer (the TCS writes them through
// the Channel Access server's grant for its host). The TCS must change its
// heartbeat at least every 0.3 s for "tcs_state" to stay true.
//
// The state machine: every evaluation decodes the key switch, checks the
// console for errors in a fixed order (the first that holds shows "ERROR"
// with its text; errors are not latched) and otherwise moves the state by
// the key, the TCS's authorization and delivery state, the MU threshold and
// the start and pause contacts. The output step then drives what follows
// the state: the error line (and, in "ERROR", opens both relays), the
// button lamps and "beam_status"; every change of the state sets
// "func_state" and "op_state" for the TCS.
//
// Leaving "ERROR". An error raised while the beam was asked for or on (the
// console in "IRRADIATION_REQUESTED", "IRRADIATING" or "PAUSE_REQUESTED",
// or the control system in "beam on") holds the console in "ERROR" after
// its condition has gone, and so does any error while the control system
// reports the beam on: only the operator's START (a press of the start
// contact after the condition went) or the console's own reset of the dose
// hands over to the state update. So the release of an EMO button during
// the beam never resumes the irradiation by itself.
//
// Sessions on the PRU. The console's treatment counts in the PRU firmware
// from the console's reset on: while the beam may be on, or a dose has been
// counted since that reset, a reprogramming or stop of the PRU subsystem is
// refused (PRUICSS "sessions"), since the firmware's restart would zero the
// session's dose and let the control system deliver its prescription again.
//
// Threads: built and started on the tree's thread; the evaluation and the
// output step run on the control loop, and so do the button presses: a
// press (of the contact or of "software_button") is acted on by the next
// evaluation, never on the writer's thread. Value-change handlers run on the
// thread that sets the value; event 48 fires on the thread that programs the
// PRU subsystem. No lock: the heartbeat bookkeeping and the error's hold and
// acknowledgement are atomic.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/DigitalInterlockIO.h"
#include "core/IO.h"
#include "core/InterlockIO.h"
#include "core/StateIO.h"
#include "core/StringIO.h"
#include "core/TimerIO.h"
#include "devices/AM335X.h"
#include "devices/BQ76905.h"
#include "devices/LEDPushButton.h"
#include "devices/PCF857x.h"
#include "devices/RelaySense.h"
#include "devices/TAS2505.h"
#include "products/hl340/HL340Dose.h"
#include "products/hl340/HL340GUI.h"
#include "products/hl340/HL340TCS.h"
#include "products/treatment_room/TreatmentPlan.h"

class HL340 : public AM335X {
 public:
  // An unchanged TCS heartbeat for longer than this fails the link.
  static constexpr double kControlSystemTimeout = 0.3;

  explicit HL340(const VTree& tree);
  ~HL340() override;

  // The board's start phase, its LCD and audio pads, then the console's
  // pads and GPIO lines.
  void init1() override;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  // The key switch, the heartbeat check and the pulse cable flag, then the
  // error checks and, when they found nothing, the state update.
  void onEvaluate() override;
  HTML& renderConfigurationHTML(HTML& element) const override;

  // The console's pad table, in its order.
  void pinMux();
  // The directions of the console's lines, then gpio2_4, gpio2_1 and the
  // error output gpio2_3 driven high.
  void configureGPIO();
  // "tcs_state" from the TCS heartbeat's changes.
  void checkControlSystemHeartbeat();
  // The output step's counters: "arm_heartbeat" on every step, each PRU
  // core's heartbeat while the core runs.
  void updateHeartbeats();
  // The EMO contacts disagree: contact A is set and contact B or the
  // auxiliary contact is set at A's level. Never with A unset.
  bool isEMOSenseFault() const;

  // The beam was asked for or is on: the console's state is one of the
  // beam's, or the control system reports "beam on".
  bool isBeamRequestedOrOn() const;
  // The beam may be on: as above, or the console shows "ERROR" without a
  // living link to the control system, whose last word may be old. `why`
  // receives the reason.
  bool beamMayBeOn(std::string* why = nullptr) const;
  // A treatment session depends on the PRU's counts: the beam may be on, or
  // a dose has been counted since the console's last reset.
  bool isSessionActive(std::string* why = nullptr) const;
  // The operator's START or the console's reset, which lets a held "ERROR"
  // go once its condition has gone; one given while a condition holds is
  // dropped.
  void acknowledgeError() { error_acknowledged_.store(true); }

  // The texts of the console's error codes; constant for the process's life.
  static const std::unordered_map<std::int32_t, std::string> errorTexts;
  // The texts of the console's states, in the order of their definition.
  static const std::array<const char*, 10> stateTexts;

  // The key position from the three key inputs (a set and true input counts;
  // OFF wins over PREP over TREAT, none gives "fault") and the key lamps of
  // the port expander, which are written on every run.
  void updateKeySwitch();
  // The error conditions in their fixed order; the first that holds is shown
  // through setError. True when one was shown.
  bool checkErrors();
  // Shows the error of `code`: "error_message", the state "ERROR" in red with
  // the text as detail and prompt. A code without a text is logged as
  // invalid and changes nothing else; the answer is then false.
  bool setError(std::int32_t code);
  // The state for the key, the link to the TCS, the dose threshold and the
  // start and pause contacts; a key at FAULT leaves the state as it is.
  void updateState();
  // The state value, then its colour, then its detail, each when it differs.
  void showState(const std::string& value, const std::string& colour, const std::string& detail);
  // "func_state" and "op_state" for the TCS from the state.
  void updateFunctionalState();
  // The clear button: the error code and the prompt are emptied; the state
  // and "error_message" stay while the condition holds.
  void clearError();
  // The output step's state-driven part, in this order: the error line and
  // the relays (opened in "ERROR", never closed here: the operator closes
  // them through the relay's own controls), the button lamps, the beam
  // status.
  void updateErrorOutputs();
  void updateButtonLamps();
  void updateBeamStatus();

  // The lines the console uses.
  GPIOModule::Channel& key_off_line;
  GPIOModule::Channel& key_prep_line;
  GPIOModule::Channel& key_treat_line;
  GPIOModule::Channel& start_line;
  GPIOModule::Channel& start_lamp_line;
  GPIOModule::Channel& pause_line;
  GPIOModule::Channel& pause_lamp_line;
  GPIOModule::Channel& relay_a_drive_line;
  GPIOModule::Channel& relay_a_sense_line;
  GPIOModule::Channel& relay_b_drive_line;
  GPIOModule::Channel& relay_b_sense_line;
  GPIOModule::Channel& emo_a_line;
  GPIOModule::Channel& emo_b_line;
  GPIOModule::Channel& emo_aux_line;
  GPIOModule::Channel& sense_24v_line;
  GPIOModule::Channel& error_line;

 private:
  // The initialisation step (event 16).
  void onInitialized();
  // The output step (event 46).
  void updateOutputStep();
  // "power_state" := the stored level of the 24 V sense, set or not.
  void copyPowerSense();

  // The last TCS heartbeat seen by this console (not by the process: two
  // consoles in one process would otherwise read each other's heartbeat).
  std::atomic<bool> heartbeat_seen_{false};
  std::atomic<unsigned int> last_heartbeat_{0};
  // An error raised while the beam was asked for or on holds "ERROR".
  std::atomic<bool> error_held_{false};
  std::atomic<bool> error_acknowledged_{false};
  Disconnector pru_sessions_;
  Disconnector start_contact_;

 public:
  // The current error code (0: none), written by the console's error
  // handling.
  std::int32_t error_code = 0;

  HL340GUI display_gui;
  PCF8574 port_expander;
  TAS2505 audio_buffer;
  BQ76905 battery;
  LEDPushButton start_button;
  LEDPushButton pause_button;
  RelaySense relay_a;
  RelaySense relay_b;
  DigitalInterlockIO sense_24V_interlock;
  DigitalInterlockIO emo_state_interlock;
  InterlockIO emo_sense_interlock;
  StringIO error_message;
  ButtonIO clear_error_button;
  StateIO<unsigned int> key_position_int;
  StateIO<std::string> key_position_state;
  HL340Dose dose;
  HL340TCS treatment_controller;
  TreatmentPlan plan;
  TimerIO tcs_state_timer;
  IO<unsigned int> arm_heartbeat;
  IO<unsigned int> func_state;
  IO<unsigned int> op_state;
  IO<unsigned int> control_system_heartbeat;
  IO<unsigned int> pru0_heartbeat;
  IO<unsigned int> pru1_heartbeat;
  DigitalIO power_state;
  DigitalIO tcs_state;
  DigitalIO cable_state;
  DigitalIO count_reset;
  StateIO<std::string> state_power;
  StateIO<std::string> state_cms;
  StateIO<std::string> state_cable;
  DigitalIO beam_status;
};
