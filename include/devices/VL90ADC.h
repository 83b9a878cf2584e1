#pragma once
// The sixteen-input voltage ADC of the VL90 analog board. Its PRU firmware
// keeps the latest conversion of every input in PRU shared RAM (signed
// 32-bit words at byte 292 + 4i, 3 x 2^-26 V per count); the node polls those
// words at the "poll" service's rate and hands the volts to sixteen
// expression channels "1" to "16", whose "exp" turns raw volts into user
// units. No packet inbox, no history of its own.
//
// Threads: the reading runs on the poll service's thread; each shared word
// is read with one atomic 32-bit load, without a handshake.

#include <cstdint>

#include "core/AnalogExpressionIO.h"
#include "core/Component.h"
#include "core/IOArray.h"
#include "core/Service.h"

class VL90ADC : public Component {
 public:
  static constexpr unsigned kChannels = 16;
  static constexpr std::uint32_t kResults = 292;
  // Volts per count: 2^26 counts are 3 V.
  static constexpr double kVoltsPerCount = 3.0 / 67108864.0;

  explicit VL90ADC(const VTree& tree);
  ~VL90ADC() override;

  // One reading of all sixteen words; nothing under a parent that is not an
  // AM335X or before its PRU shared RAM is mapped.
  void readInputs();

  // The figure of the sixteen raw voltages, then the standard content.
  HTML& renderContentHTML(HTML& element) const override;

  IOArray<AnalogExpressionIO, kChannels> channels;
  Service poll;

 private:
  void labelRawChildren();
};
