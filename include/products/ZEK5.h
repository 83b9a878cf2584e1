#pragma once
// The eight-channel ADC base board on the AM335x: the simultaneous-sampling
// ADC as its child "adc", which streams through the board's PRU subsystem,
// the eight-channel DAC "dac" paced by the ADC's conversion frequency, the
// two dual-redundant solid-state relays on gpio_1 lines 7 and 6, the three
// fibre-optic transmitter/receiver pairs and the nine-pin digital expansion
// port with its environmental sensor on "i2c2", and the on-board high-voltage
// supply on "i2c2".
// Its PRU firmware pair ("zek5_pru0" and "zek5_pru1") is a default that the
// configuration may replace. Products built on it edit their own
// configuration subtree and hand it to this constructor, so that their
// values and the configuration file win over the board's.

#include "devices/AM335X.h"
#include "devices/DigitalExpansion.h"
#include "devices/HardDigitalIO.h"
#include "devices/HighVoltage.h"
#include "devices/Relay.h"
#include "devices/ZEK5DAC.h"
#include "devices/ZEK5ADC.h"

class ZEK5 : public AM335X {
 public:
  static constexpr unsigned kRelayALine = 7, kRelayBLine = 6;

  explicit ZEK5(const VTree& tree);
  ~ZEK5() override;

  void init1() override;
  // The board's output drivers, after the inherited start pass.
  virtual void enableOutputs();

  ZEK5ADC adc;
  ZEK5DAC dac;
  Relay relay_a;
  Relay relay_b;
  HardDigitalOutIO ft1;
  HardDigitalInIO fr1;
  HardDigitalOutIO ft2;
  HardDigitalInIO fr2;
  HardDigitalOutIO ft3;
  HardDigitalInIO fr3;
  DigitalExpansion digital_expansion;
  HighVoltage high_voltage;
};
