#pragma once
// A two-input dual-integrator charge converter chip wired to digital IOs:
// three range pins choose the integration capacitor, a fourth pin is only
// shown. The node keeps the configured clock and integration frequency
// (the board generates both), converts between 20-bit conversion codes and
// charge, and files the averaged offset code of each integrator side per
// range and whole integration frequency when the side's average is
// collected. Not registered: a board that wires such a chip builds it.
//
// Range options are the range codes written to the pins; their labels are
// the capacitance in pF. Code 0 is the large 1000 pF capacitor.
//
// Threads: no thread of its own; the range handler runs on the thread that
// sets the range, the offset filing on the thread that presses Collect.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/SelectIO.h"
#include "devices/DualIntegratorChannel.h"

class DDC112 : public Component {
 public:
  DDC112(const VTree& tree, DigitalIO& pin0, DigitalIO& pin1, DigitalIO& pin2, DigitalIO& pin3);
  ~DDC112() override;

  // The pins as bits 0 to 2.
  int rangeCode() const;
  // pC at full scale for rangeCode.
  double fullScaleCharge() const;
  // The code as a signed 20-bit fraction of full scale.
  double codeToCharge(int code) const;
  // Truncated toward zero.
  int chargeToCode(double charge) const;
  // Seconds: 1 / integration_frequency.
  double integrationPeriod() const;
  void updateCharge(double period, std::uint64_t time);
  void updateCurrentRaw();

  // The range value's low three bits to the pins, pin 0 first. A value that
  // is not a decimal number leaves the pins and logs an error.
  void applyRange();
  // The side's average as offset code under the range and whole frequency.
  void storeOffsetCode(DualIntegratorChannel::IntegratorSide& side);

  HTML& renderContentHTML(HTML& element) const override;

 private:
  DigitalIO* pins_[4];

 public:
  AnalogIO clock_frequency;
  AnalogIO integration_frequency;
  SelectIO range;
  DualIntegratorChannel channel_1;
  DualIntegratorChannel channel_2;

 private:
  // The select's options; after the select, so that they leave it first.
  std::vector<std::unique_ptr<ButtonIO>> options_;
};
