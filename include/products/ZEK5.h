#pragma once
// The eight-channel ADC base board on the AM335x: the simultaneous-sampling
// ADC as its child "adc", which streams through the board's PRU subsystem,
// and the two dual-redundant solid-state relays on gpio_1 lines 7 and 6.
// Its PRU firmware pair ("zek5_pru0" and "zek5_pru1") is a default that the
// configuration may replace. Products built on it edit their own
// configuration subtree and hand it to this constructor, so that their
// values and the configuration file win over the board's.

#include "devices/AM335X.h"
#include "devices/Relay.h"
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
  Relay relay_a;
  Relay relay_b;
};
