#pragma once
// A thirty-two-input dual-integrator charge converter chip: thirty-two
// hidden dual-integrator channels. Not registered: a board that wires such
// a chip builds it and calls updateCharge once per integration period.

#include <cstdint>

#include "core/Component.h"
#include "core/IOArray.h"
#include "devices/DualIntegratorChannel.h"

class DDC232 : public Component {
 public:
  static constexpr unsigned kChannels = 32;

  explicit DDC232(const VTree& tree);
  ~DDC232() override;

  // updateCharge of every channel, in order.
  void updateCharge(double period, std::uint64_t time);

  // The raw codes of side A in one column and of side B in the other.
  HTML& renderContentHTML(HTML& element) const override;

  IOArray<DualIntegratorChannel, kChannels> channel_;
};
