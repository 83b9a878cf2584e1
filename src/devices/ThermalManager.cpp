#include "devices/ThermalManager.h"

#include <array>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/platform/registers.h"

namespace {

NodeFactory::Registration<ThermalManager> ThermalManager_registration("thermal_manager");

// Codes whose range is 0.6 degrees wide instead of 0.4.
constexpr int kThermalWideCodes[] = {555, 556, 573, 574, 590, 591, 609, 610, 628, 629, 648, 649, 669,
                                     670, 691, 692, 715, 716, 742, 743, 773, 774, 811, 812, 875, 876};

using ThermalTable = std::array<ThermalManager::Range, ThermalManager::kLastCode - ThermalManager::kFirstCode + 1>;

// The bounds are counted in tenths of a degree, so every one is the double
// nearest its one-digit decimal and no rounding accumulates.
ThermalTable build_thermal_table() {
  ThermalTable table{};
  int lower = -400;
  for (int code = ThermalManager::kFirstCode; code <= ThermalManager::kLastCode; ++code) {
    int upper = lower;
    if (code >= 544) {
      bool wide = false;
      for (int w : kThermalWideCodes) wide = wide || w == code;
      upper = std::min(lower + (wide ? 6 : 4), 1250);
    }
    table[code - ThermalManager::kFirstCode] = {lower / 10.0, upper / 10.0};
    lower = upper;
  }
  return table;
}

const ThermalTable thermal_table = build_thermal_table();

VTree thermal_sensor(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("readonly", "true").set("units", "°C");
}

}  // namespace

const ThermalManager::Range* ThermalManager::codeRange(int code) {
  if (code < kFirstCode || code > kLastCode) return nullptr;
  return &thermal_table[code - kFirstCode];
}

ThermalManager::ThermalManager(const VTree& tree)
    : Component(tree),
      alpha(member::tree(this, "alpha").set("value", "0.8").set("hidden", "true")),
      mpu(thermal_sensor(this, "mpu", "MPU")),
      gpu(thermal_sensor(this, "gpu", "GPU")),
      core(thermal_sensor(this, "core", "CORE")),
      dsp_eve(thermal_sensor(this, "dsp_eve", "DSP & EVE")),
      iva(thermal_sensor(this, "iva", "IVA")),
      service([this] {
        VTree service_tree = member::tree(this, "service").set("hidden", "true").set("rate/value", "1");
        service_tree.events().get(EVENT_CONTEXT_THREAD_ENTERED).connect([this] { mapWindow(); });
        service_tree.events().get(Service::EVENT_PROCESS).connect([this] { sampleSensors(); });
        return service_tree;
      }()) {}

ThermalManager::~ThermalManager() = default;

void ThermalManager::mapWindow() {
  // mio::map logs a failure itself; the address then stays null.
  if (window_ == 0) mio::map(kWindowSize, kWindowBase, window_);
}

void ThermalManager::sampleSensors() {
  if (window_ == 0) return;
  sampleSensor(kMpuOffset, mpu);
  sampleSensor(kGpuOffset, gpu);
  sampleSensor(kCoreOffset, core);
  sampleSensor(kIvaOffset, iva);
  sampleSensor(kDspEveOffset, dsp_eve);
}

void ThermalManager::sampleSensor(std::uint32_t offset, AnalogIO& io) {
  const std::uint32_t word = reg::read32(window_ + offset);
  if (word & kConversionBit) return;
  // A code outside the table is no temperature the sensor can report: it is
  // skipped like a conversion in progress.
  const Range* range = codeRange(static_cast<int>(word & 0x3FF));
  if (!range) return;
  io.smooth((range->lower + range->upper) / 2, alpha.value.get());
}
