/*
 * Models two kinds of temperature register. One fills in its reading when a write sets the start
 * bit; the other keeps a converted code in all its registers and rewrites them on reset and
 * whenever the temperature or the converting state is set.
 */
#include "sim/TemperatureSensors.h"

#include <algorithm>
#include <cmath>

namespace sim {

void BandgapSensor::stored(RegisterBlock& block, const RegisterStore& store) {
  // The offset is rounded down to its word, so a store to any byte of the register counts.
  if ((store.offset & ~3u) != kOffset || !(store.new_word & kStartBit)) return;
  // The reading fills bits 8 to 15, so it has to fit one byte.
  const auto dtemp = static_cast<std::uint32_t>(std::clamp(celsius_.load(), 0, 255));
  block.write(kOffset, (store.new_word & ~0xFF00u) | (dtemp << 8));
}

int ThermalSensors::codeOf(double celsius) {
  // The sensor's own steps: 0.4 degrees a code from -40 on, 0.6 at the codes
  // where the converter widens its step, capped at 125.
  static constexpr int wide[] = {555, 556, 573, 574, 590, 591, 609, 610, 628, 629, 648, 649, 669,
                                 670, 691, 692, 715, 716, 742, 743, 773, 774, 811, 812, 875, 876};
  // Whole tenths keep the step sums exact. A code covers its lower bound but not its upper: -39.7
  // is below -396 tenths and gives 544, while -39.6 gives 545.
  const int tenths = static_cast<int>(std::lround(celsius * 10));
  if (tenths <= -400) return kFirstCode;
  int lower = -400;
  for (int code = 544; code <= kLastCode; ++code) {
    const bool is_wide = std::find(std::begin(wide), std::end(wide), code) != std::end(wide);
    const int upper = std::min(lower + (is_wide ? 6 : 4), 1250);
    if (tenths < upper || upper == 1250) return code;
    lower = upper;
  }
  return kLastCode;
}

void ThermalSensors::setTemperature(RegisterBlock& block, double celsius) {
  celsius_.store(celsius);
  publish(block);
}

void ThermalSensors::setConverting(RegisterBlock& block, bool converting) {
  converting_.store(converting);
  publish(block);
}

void ThermalSensors::reset(RegisterBlock& block) { publish(block); }

void ThermalSensors::publish(RegisterBlock& block) {
  std::uint32_t word = static_cast<std::uint32_t>(codeOf(celsius_.load()));
  if (converting_.load()) word |= kConversionBit;
  for (std::uint32_t offset : kOffsets) block.write(offset, word);
}

}  // namespace sim
