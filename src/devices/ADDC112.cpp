#include "devices/ADDC112.h"

#include <map>

namespace {

struct DDC112RangeMaps {
  std::map<std::string, std::uint16_t, std::less<>> index;
  std::map<std::string, float, std::less<>> charge;
  std::map<std::string, std::string, std::less<>> label;
};

// Built on first use; the static's initialisation is the one-time guard, so
// two threads asking first at once build the maps once.
const DDC112RangeMaps& ddc112_range_maps() {
  static const DDC112RangeMaps maps = [] {
    DDC112RangeMaps built;
    for (const ddc112::RangeOption& option : ddc112::kOptionOrder) {
      // "range_<index>"
      const auto index = static_cast<std::uint16_t>(option.name[6] - '0');
      built.index.emplace(option.name, index);
      built.charge.emplace(option.name, ddc112::kFullScaleCharge[index]);
      built.label.emplace(option.name, option.label);
    }
    return built;
  }();
  return maps;
}

}  // namespace

namespace ddc112 {

bool range_index(std::string_view name, std::uint16_t& index) {
  const auto& map = ddc112_range_maps().index;
  auto it = map.find(name);
  if (it == map.end()) return false;
  index = it->second;
  return true;
}

float full_scale_charge(std::string_view name) {
  const auto& map = ddc112_range_maps().charge;
  auto it = map.find(name);
  return it == map.end() ? 0.0f : it->second;
}

std::string capacitor_label(std::string_view name) {
  const auto& map = ddc112_range_maps().label;
  auto it = map.find(name);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace ddc112

// The two converter counts the boards use: one chip on the two-channel
// board, two on the four-channel one.
template class ADDC112<1u>;
template class ADDC112<2u>;
