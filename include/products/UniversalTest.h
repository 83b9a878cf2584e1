#pragma once
// The bench test fixture that connects a reference source (external, or an
// internal voltage or current of a chosen level) to one of four targets: the
// four-channel electrometer NZ8 with its ADC channel, the data acquisition
// module VZ5 with its DAC channel, the 256-channel ZEK6 board with its input
// channel, or the RZ6 magnetometer's probe input. Its relays and
// multiplexers are the output lines of three 16-bit expanders on "i2c2";
// every line is an output, and one never set stays released (high) until a
// rule first sets it.
//
// Users drive it from its page; the calibrations of other controllers drive
// it through its IO files over Qnet ("/universal_test/zek6_enable", ...),
// which run the same rules. The targets exclude one another: enabling one
// disables the other three. None of the controls is stored.
//
// Threads: each rule runs on the thread that changed its control (a
// live-data connection, the IO server, the start pass); a rule that sets
// another control runs that control's rule at once, nested. No lock: every
// change goes through the IOs' fields.

#include <array>
#include <cstddef>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/SelectIO.h"
#include "devices/AM335X.h"
#include "devices/PCF857x.h"
#include "devices/XDisplay.h"

class UniversalTest : public AM335X {
 public:
  static constexpr unsigned kZek6Channels = 256;

  explicit UniversalTest(const VTree& tree);
  ~UniversalTest() override;

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;
  virtual HTML& renderControlsHTML(HTML& element) const;

  // --- the rules, each for the control it names ---------------------------------
  void applySource();
  // The level code of the selected option on the "In Value" lines.
  void applyLevel(const SelectIO& select);
  void applyNz8Enable();
  // `index` 0 to 3: "adc_1" to "adc_4".
  void applyAdcChannel(std::size_t index);
  void applyVz5Enable();
  void applyVz5DacChannel();
  void applyZek6Enable();
  void applyZek6Channel();
  void applyRz6ProbeEnable();
  void applyRz6ProbeSource();

  // The 3-bit code of a level option's name ("current_2", "voltage_3"); 0
  // for a name of no option.
  static unsigned levelCode(const std::string& name);
  // The code of a VZ5 DAC channel; 0 for any channel but 1 to 8.
  static unsigned vz5DacCode(unsigned channel);

  PCF8575 control_1;
  PCF8575 control_2;
  PCF8575 control_3;

  // The labelled lines of the expanders.
  std::array<DigitalIO*, 12> address;  // "Address 0" to "Address 11"
  std::array<DigitalIO*, 3> in_value;  // "In Value 0" to "In Value 2"
  std::array<DigitalIO*, 3> out_value;  // "Out Value 0" to "Out Value 2"
  std::array<DigitalIO*, 4> nz8_select;  // "NZ8 Select CH1" to "NZ8 Select CH4"
  DigitalIO& mux_129_256_ena;
  DigitalIO& mux_1_128_ena;
  DigitalIO& i_256_ena;
  DigitalIO& source_cal_ena;
  DigitalIO& source_cal_sel;
  DigitalIO& probe_select;
  DigitalIO& vz5_source_ena;
  DigitalIO& vz5_dac_sel;
  DigitalIO& vz5_cal_sel;
  DigitalIO& source_in_ena;
  DigitalIO& internal_sel;
  DigitalIO& source_switch;
  DigitalIO& vz5_source_sel;
  DigitalIO& probe_source_sel;
  DigitalIO& nz8_source_sel;
  DigitalIO& nz8_loop_ena;

  SelectIO source;
  ButtonIO source_none;
  ButtonIO source_external;
  ButtonIO source_internal_voltage;
  ButtonIO source_internal_current;
  SelectIO current_source;
  ButtonIO current_0;
  ButtonIO current_1;
  ButtonIO current_2;
  ButtonIO current_3;
  SelectIO voltage_source;
  ButtonIO voltage_0;
  ButtonIO voltage_1;
  ButtonIO voltage_2;
  ButtonIO voltage_3;
  DigitalIO nz8_enable;
  IOArray<DigitalIO, 4> adc;
  DigitalIO vz5_enable;
  IO<unsigned char> vz5_dac_channel;
  IO<unsigned short> zek6_channel;
  DigitalIO zek6_enable;
  DigitalIO rz6_probe_enable;
  SelectIO rz6_probe_source;
  ButtonIO probe_external_source;
  ButtonIO probe_gnd;
  XDisplay xdisplay;

 private:
  void onInitialized();
};
