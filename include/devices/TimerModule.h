#pragma once
// One general-purpose timer (DMTimer) of the SoC. Its control bits and
// counters are IOs; once the block is mapped every change of them is written
// to the timer at once, on the thread that changed the IO. Presets program it
// as a square-wave clock (setFrequency), a PWM output (setupPWM) or a pulse
// counter (setupCounter); `setup_mode` picks one of them while
// `setup_enabled` is true.
//
// Life: on the mapped event (1) the module reads TCLR, TCRR and TLDR back
// into its IOs, subscribes its register writes, applies the selected preset
// and fires event 13, its ready event, on which instrument models program
// their clocks. From then on `timer_counter` follows TCRR at every
// evaluation. Unmapped, the presets change only the IOs and every register
// operation reports false.

#include <cstdint>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/SelectIO.h"
#include "devices/RegisterComponent.h"

class TimerModule : public RegisterComponent {
 public:
  static constexpr Events EVENT_READY = Events(13);
  static constexpr std::uint32_t TCLR = 0x38, TCRR = 0x3C, TLDR = 0x40, TTGR = 0x44, TMAR = 0x4C;

  explicit TimerModule(const VTree& tree);
  ~TimerModule() override;

  // The TCLR word of the control IOs (not of the register).
  std::uint32_t controlValue() const;
  // `timer_load_value` (not the register).
  std::uint32_t loadValue() const;

  void setFrequency(const double& frequency);
  // `duty` as a fraction (0.5 for half).
  void setupPWM(const double& frequency, const double& duty);
  void setupCounter();
  void applySetup();
  void stop();
  // Writes the counter register (TCRR); false while unmapped.
  bool setCounter(std::uint32_t value);

  void writeControl();
  void readControl();
  bool readCounter(std::uint32_t& value) const;
  bool writeCounter(std::uint32_t value);
  bool writeCounter();
  bool writeLoad();
  bool writeCompare();
  bool trigger();
  bool updateLoad();
  bool updateCounter();

  using RegisterComponent::renderSummaryHTML;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  HTML& renderContentHTML(HTML& element) const override;

  ButtonIO trigger_button;
  DigitalIO start_timer;
  DigitalIO auto_reload_mode;
  DigitalIO input_enable;
  DigitalIO capture_mode;
  DigitalIO compare_enable;
  DigitalIO toggle_mode;
  DigitalIO invert_pulse_enable;
  SelectIO trigger_mode;
  ButtonIO trigger_none;
  ButtonIO trigger_overflow;
  ButtonIO trigger_both;
  IO<unsigned int> timer_counter;
  IO<unsigned int> timer_load_value;
  IO<unsigned int> compare_value;
  IO<double> system_clock;
  DigitalIO setup_enabled;
  SelectIO setup_mode;
  ButtonIO setup_custom;
  ButtonIO setup_clock;
  AnalogIO clock_frequency;
  ButtonIO setup_pwm;
  AnalogIO pwm_frequency;
  AnalogIO pwm_duty_cycle;
  ButtonIO setup_stopwatch;
  ButtonIO setup_counter;

 private:
  void onMapped();
};
