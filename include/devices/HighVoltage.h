#pragma once
// The controller of an on-board high-voltage module, driven through two chips
// on one I2C bus: an eight-pin mixed-signal converter (the "DAS": enable
// output, voltage-command and current-limit DACs, voltage and current
// monitors) and an EEPROM for the module's own data. It turns the commanded
// voltage into a DAC command clamped to what the module can reach, corrects
// it against the internal monitor ("dynamic error correction"), scales the
// monitors to volts and microamps, gates the enable output through a permit
// with three interlocks, shows its state and a row on the front-panel LCD.
//
// The chips live under the bus in the tree although this node owns them.
// Their pin-driving IOs stay read-only for outside writers: only this node
// sets the enable output (through the permit) and the DAC commands.
//
// The drive follows the commanded target at once and the dynamic correction
// only trims it: each internal-monitor reading adds the error times the
// dampening. It learns only from errors within the internal tolerance
// interlock's tolerance_limit (percent of the target): a larger error is an
// output still ramping to a new target or a monitor that does not see the
// output, and integrating it would overshoot the command, or drive the output
// to its maximum, before the interlock could act.
//
// A DAS reading is used only while the DAS is connected and the reading is a
// number: a failed read keeps the monitors at their last values and the
// correction where it is, instead of reading 0 V and ramping the output up.
//
// Threads: no thread of its own; conversions and the drive run on the thread
// that changes the observed value, the state on the control loop, the LCD
// update in a 1000 ms routine. The command, a monitor reading and the enable
// change on different threads at once, so the drive's read-modify-write runs
// under the supply's own lock; the drive and the DAC command are written
// inside it, so the last drive computed is also the last one published.

#include <cstddef>
#include <mutex>
#include <string>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/PermitCommandIO.h"
#include "core/RangeInterlockIO.h"
#include "core/StringIO.h"
#include "core/ToleranceInterlockIO.h"
#include "core/ZeroIO.h"
#include "devices/AD5593R.h"
#include "devices/EEPROM.h"
#include "devices/XDisplayWidget.h"

class I2CBus;

class HighVoltage : public Component {
 public:
  // The DAS pin of each role, in role order.
  struct Mapping {
    std::size_t enable_output, external_monitor, internal_monitor, current_monitor, voltage_command, current_limit,
        auxiliary_command, auxiliary_monitor;
  };
  static constexpr Mapping kBoardMapping{5, 0, 7, 3, 2, 4, 6, 1};
  static constexpr Mapping kJB5Mapping{5, 0, 1, 3, 2, 4, 6, 7};
  static constexpr Mapping kSZ8Mapping{5, 7, 1, 2, 4, 3, 6, 0};

  HighVoltage(const VTree& tree, I2CBus& bus, int das_address, const std::string& prefix, Mapping mapping);
  // On the board: prefix "hv", the DAS at 16, the board mapping.
  HighVoltage(const VTree& tree, I2CBus& bus);
  ~HighVoltage() override;

  double clampCommand(double request) const;
  bool enable();
  bool disable();
  void enableWhenCommanded();
  double maximumCommand() const;
  void updateDrive();
  void updateMaximumVoltage();
  void updateCurrentLimit();
  void applyCommand();
  void onEvaluate() override;

  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Component::renderSummaryHTML;
  HTML& renderLinksHTML(HTML& element) const override;
  virtual HTML& renderChartHTML(HTML& element) const;

 private:
  I2CBus& bus_;
  int das_address_;
  std::string prefix_;

 public:
  AD5593R _das;
  EEPROM _eeprom;
  ButtonIO read_button;
  ButtonIO write_button;

 private:
  Mapping pins_;
  AD5593R::Channel& enable_channel_;
  AD5593R::Channel& external_channel_;
  AD5593R::Channel& internal_channel_;
  AD5593R::Channel& current_channel_;
  AD5593R::Channel& command_channel_;
  AD5593R::Channel& limit_channel_;
  AD5593R::Channel& auxiliary_command_channel_;
  AD5593R::Channel& auxiliary_monitor_channel_;

 public:
  DigitalIO& enable_output;
  XDisplayWidget widget;
  StringIO serial;
  PermitCommandIO permit;
  AnalogIO maximum_voltage;
  AnalogIO command_voltage;
  DigitalIO drive_enable;
  AnalogIO drive_dampening;
  AnalogIO drive_voltage;
  AnalogIO monitor_voltage_internal;
  AnalogIO monitor_voltage_external;
  AnalogIO current_limit;
  AnalogIO monitor_current;
  ZeroIO monitor_current_zero;
  AnalogIO voltage_command_gain;
  AnalogIO monitor_voltage_internal_gain;
  DigitalIO monitor_voltage_external_installed;
  AnalogIO monitor_voltage_external_gain;
  DigitalIO current_limit_installed;
  AnalogIO current_limit_gain;
  DigitalIO monitor_current_installed;
  AnalogIO monitor_current_gain;
  ToleranceEnableInterlockIO internal_tolerance_interlock;
  ToleranceEnableInterlockIO external_tolerance_interlock;
  RangeEnableInterlockIO voltage_range_interlock;

 private:
  void onInitialized();
  // The channel's `adc` when the DAS answers and it is a number.
  bool reading(const AD5593R::Channel& channel, double& volts) const;
  void convert(const AD5593R::Channel& channel, AnalogIO& target, const AnalogIO& gain);
  // Whether the correction learns from this error of the internal monitor.
  bool correctable(double target, double error) const;

  // Held by updateDrive from reading the target to writing the DAC command.
  std::mutex drive_mutex_;
  // The target that drive_voltage was last computed for, under drive_mutex_.
  double drive_target_ = 0.0;
};
