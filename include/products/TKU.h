#pragma once
// The accelerator control interface on the AM335x board: it sits between the
// particle accelerator and up to four treatment rooms. It drives the two-bit
// room select command on two GPIO lines, decodes the selected room and its
// readback from two further pairs of lines, shows the accelerator's beam
// ready and beam enabled signals and the beam enable line of each room,
// follows the beam stop of each room, and supervises the 24 V supplies of
// the relay and the beam stops, the signal cable to the interlock control
// interface, the weld check of the beam-stop relay K8, the hard and soft
// interlock lines and two monitor-mode switches. Six port expanders on
// "i2c2" carry the transceiver directions, the beam stops' switches and
// commands, the faults, the display's control pins and the switches; a
// two-line identity display sits on "i2c1".
//
// Every derived value is a function of the inputs of the moment, recomputed
// when one of them changes: no thread, timer or memory of earlier values.
// An input that was never read counts as false and a state that was never
// set trips nothing, so no interlock trips before the first transfer. The
// supervisions of the "faults" expander (supplies, cable, K8, hard and soft
// interlock lines) read as faults while it does not answer, whether it never
// answered or stopped: its kept levels say nothing about the hardware.
//
// The room command is kept in the "config" store and driven onto the lines
// again at every start.
//
// Threads: the updates run synchronously on the thread that changes an input
// (the expander driver's, the GPIO readers', or that of a request that sets
// the room): each writes only values computed from the current inputs, and an
// equal value changes nothing. The room command alone drives outputs; it is
// read and driven under a lock of its own (applyRoomCommand).

#include <mutex>
#include <string>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/InterlockIO.h"
#include "core/SelectIO.h"
#include "core/StateIO.h"
#include "devices/AM335X.h"
#include "devices/PCF857x.h"
#include "devices/US2066.h"

class TKU : public AM335X {
 public:
  // One beam stop of a treatment room, followed through its command line and
  // its in- and out-position switches (inputs owned elsewhere). It drives
  // nothing: its own "state" names where the stop is ("stopped", "opening",
  // "open", "stopping", "error") with a colour; the component's base state
  // stays unused. The state is a function of the three inputs of the moment,
  // so "opening" and "stopping" last exactly as long as the stop travels.
  //
  // Threads: onEvaluate runs in the control loop and on the thread that
  // changes an input, without a lock: the last run leaves the state that
  // matches the inputs.
  class BeamStop : public Component {
   public:
    // The inputs must outlive the beam stop.
    BeamStop(const VTree& tree, DigitalIO& command, DigitalIO& in_position, DigitalIO& out_position);
    ~BeamStop() override;

    void onEvaluate() override;
    // The previews of the state, the command, the in- and the out-position.
    HTML& renderContentHTML(HTML& element) const override;

   private:
    void onInitialized();

    DigitalIO& command_;
    DigitalIO& in_position_;
    DigitalIO& out_position_;
    Disconnector command_changed_;
    Disconnector in_changed_;
    Disconnector out_changed_;

   public:
    // Hides the component's own "state", which the beam stop never sets.
    StateIO<std::string> state;
  };

  static constexpr std::size_t kRooms = 4;

  explicit TKU(const VTree& tree);
  ~TKU() override;

  void updateRoomSelectMode();
  void applyRoomCommand();
  void updateRoomSelectCommand();
  void updateRoomSelectReadback();
  void updateBeamReadyState();
  void updateRelayPowerState();
  void updateBeamStopPowerState();
  void updateConnectorState();
  void updateBeamStopRelayState();
  void updateHardInterlockState();
  void updateSoftInterlockState();
  void updateMonitorQState();
  void updateMonitorIState();
  // The room the readback must show; -1 while the command is unknown.
  int expectedRoom() const;

  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;

  // The GPIO lines of the board: driven high at the end of construction.
  GPIOModule::Channel& board_enable_line;
  GPIOModule::Channel& room_select_command_0_line;
  GPIOModule::Channel& room_select_command_1_line;
  GPIOModule::Channel& room_selected_command_0_line;
  GPIOModule::Channel& room_selected_command_1_line;
  GPIOModule::Channel& room_select_readback_0_line;
  GPIOModule::Channel& room_select_readback_1_line;
  GPIOModule::Channel& beam_ready_line;
  GPIOModule::Channel& beam_enabled_line;
  GPIOModule::Channel& beam_enable_room_0_line;
  GPIOModule::Channel& beam_enable_room_1_line;
  GPIOModule::Channel& beam_enable_room_2_line;
  GPIOModule::Channel& beam_enable_room_3_line;
  GPIOModule::Channel& beam_energy_input_line;
  GPIOModule::Channel& reserved_input_line;
  GPIOModule::Channel& reserved_output_line;

  IDScreen oled;
  StateIO<std::string> room_select_mode;
  SelectIO room_internal_select;
  ButtonIO room_0_button;
  ButtonIO room_1_button;
  ButtonIO room_2_button;
  ButtonIO room_3_button;
  IO<int> room_internal_command;
  IO<int> room_select_command;
  IO<int> room_select_readback;
  PCF8574 transceiver_commands;
  PCF8574 beam_stop_pos;
  PCF8574 beam_stop;
  PCF8574 faults;
  PCF8574 oled_ctl;
  PCF8574 switches;
  BeamStop beam_stop_room_0;
  BeamStop beam_stop_room_1;
  BeamStop beam_stop_room_2;
  BeamStop beam_stop_room_3;
  StateIO<std::string> beam_ready_state;
  StateIO<std::string> power_24v_relay_state;
  StateIO<std::string> power_24v_beam_stop_state;
  StateIO<std::string> connector_state;
  StateIO<std::string> beam_stop_relay_state;
  StateIO<std::string> hard_interlock_state;
  StateIO<std::string> soft_interlock_state;
  StateIO<std::string> monitor_q_state;
  StateIO<std::string> monitor_i_state;
  InterlockIO power_relay_24v_interlock;
  InterlockIO power_beam_stop_24v_interlock;
  InterlockIO signal_connection_interlock;
  InterlockIO beam_stop_relay_state_interlock;
  InterlockIO hard_interlock_interlock;
  InterlockIO soft_interlock_interlock;
  // A fault while the room the accelerator reads back is not the room
  // commanded (the internal command, or in external mode the selected
  // command), for longer than the accelerator takes to switch.
  InterlockIO room_select_interlock;

  const BeamStop& beamStop(std::size_t room) const;
  const GPIOModule::Channel& beamEnableLine(std::size_t room) const;

 private:
  void onInitialized();
  // Pin "1" to "8" of an expander.
  static DigitalIO& pin(PCF8574& expander, int number) { return expander.channels[number - 1]; }
  static const DigitalIO& pin(const PCF8574& expander, int number) { return expander.channels[number - 1]; }

  std::recursive_mutex room_command_mutex_;
};
