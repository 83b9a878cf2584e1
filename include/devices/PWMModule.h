#pragma once
// One enhanced PWM module (ePWM) of the AM335x: two outputs, A and B, from
// one time base. The user sets a frequency, a counting mode, the two clock
// prescalers and one duty cycle per channel; the module computes the period
// and writes the time-base, compare and action-qualifier registers, and
// switches the time-base clocks of the PWM subsystems on and off through the
// control module's PWMSS_CTRL word (all three together: the last writer
// decides).
//
// Life: at its initialised event (16) the module subscribes its settings and
// writes the whole set-up; at its stopping event (17) it turns channel A and
// then channel B off. From then on every change of a setting reaches the
// registers at once, on the thread that made it. A failed register write
// (block not mapped) logs one line and the rest goes on.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/SelectIO.h"
#include "devices/RegisterComponent.h"

class PWMModule : public RegisterComponent {
 public:
  static constexpr std::uint32_t TBCTL = 0x00, TBPRD = 0x0A, CMPA = 0x12, CMPB = 0x14, AQCTLA = 0x16, AQCTLB = 0x18;
  static constexpr std::uint32_t kControlModule = 0x44E10000, kPwmssCtrl = 0x664;

  explicit PWMModule(const VTree& tree);
  ~PWMModule() override;

  void writeCompareA();
  void writeCompareB();
  void writePeriod();
  void updateActionA();
  void updateActionB();
  void updateTimeBase();
  void updatePeriod();
  void updateOutputs();
  std::uint16_t counterMode() const;
  std::uint16_t highSpeedDivider() const;
  std::uint16_t clockDivider() const;
  // The TBCTL word of the current settings.
  std::uint16_t timeBaseControl() const;
  // The action word of channel A (B) by the module's rules.
  std::uint16_t actionA() const;
  std::uint16_t actionB() const;
  static std::uint16_t actionWord(unsigned zero, unsigned period, unsigned compare_a_up, unsigned compare_a_down,
                                  unsigned compare_b_up, unsigned compare_b_down);
  void enableClock();
  void disableClock();

  HTML& renderContentHTML(HTML& element) const override;

  IO<unsigned short> tbprd;
  AnalogIO duty_cycle_resolution;
  DigitalIO pwm_channel_a;
  DigitalIO invert_channel_a;
  AnalogIO duty_cycle_a;
  DigitalIO pwm_channel_b;
  DigitalIO invert_channel_b;
  AnalogIO duty_cycle_b;
  AnalogIO frequency;
  SelectIO mode;
  IO<unsigned char> register_mode;
  SelectIO hspclkdiv;
  SelectIO clkdiv;

 private:
  void onInitialized();
  std::uint16_t action(const DigitalIO& enable, const DigitalIO& invert, bool channel_b) const;
  // The compare register of one channel from its duty cycle and the period.
  void writeCompare(std::uint32_t offset, const AnalogIO& duty_cycle, const char* name);
  void writeClockControl(std::uint32_t value);

  std::vector<std::unique_ptr<ButtonIO>> options_;
};
