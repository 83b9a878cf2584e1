#include "devices/GPIOManager.h"

#include <utility>

namespace {

VTree gpio_manager_defaults(const VTree& tree) {
  return VTree()
      .set("label", "GPIO")
      .set("icon", "comparison")
      .set("detail", "Controls all board GPIO.")
      .set("hidden", "true")
      .merge(tree);
}

}  // namespace

GPIOManager::GPIOManager(const VTree& tree, std::uint32_t window_size, std::vector<std::uint32_t> banks)
    : Component(gpio_manager_defaults(tree)), window_size_(window_size), banks_(std::move(banks)) {}

GPIOManager::~GPIOManager() = default;
