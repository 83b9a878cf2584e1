#pragma once
// The board's hidden "gpio" component: the list of its GPIO banks' base
// addresses and the size of one bank's register window. It maps nothing;
// the banks' registers belong to their GPIOModule nodes.

#include <cstdint>
#include <vector>

#include "core/Component.h"

class GPIOManager : public Component {
 public:
  GPIOManager(const VTree& tree, std::uint32_t window_size, std::vector<std::uint32_t> banks);
  ~GPIOManager() override;

  std::uint32_t windowSize() const { return window_size_; }
  const std::vector<std::uint32_t>& banks() const { return banks_; }

 private:
  std::uint32_t window_size_;
  std::vector<std::uint32_t> banks_;
};
