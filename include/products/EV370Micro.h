#pragma once
// The 128-channel charge-integrator product on the AM335x board: the EV370
// acquisition board as its child "adc", the PRU0 firmware "ev370_micro_pru0"
// (the configuration may replace it), line 5 of "gpio_1" as the converters'
// reset line (an output), and the routine period of the board's packets.

#include "core/IO.h"
#include "devices/AM335X.h"
#include "devices/EV370ADC.h"
#include "devices/GPIOModule.h"

class EV370Micro : public AM335X {
 public:
  static constexpr unsigned kResetLine = 5;

  explicit EV370Micro(const VTree& tree);
  ~EV370Micro() override;

  // The board's array summary, bar plot and settings.
  HTML& renderContentHTML(HTML& element) const override;

  GPIOModule::Channel& resetLine() { return gpio_1[kResetLine]; }

  EV370ADC adc;
  IO<unsigned int> adc_routine_period;
};
