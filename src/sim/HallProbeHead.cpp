#include "sim/HallProbeHead.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "sim/AnalogWorld.h"
#include "sim/I2CBus.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

namespace {

constexpr double kHallProbeSearchMaxVolts = 12.0;
constexpr double kHallProbeSearchStep = 0.01;
constexpr double kHallProbePlugThreshold = 0.5;

// One of the probe's voltages as a source of the world.
class HallProbeVoltage : public SignalSource {
 public:
  HallProbeVoltage(std::shared_ptr<const HallProbeHead> head, bool hall) : head_(std::move(head)), hall_(hall) {}
  double sample(std::uint64_t now_ns) const override {
    return hall_ ? head_->hallVolts(now_ns) : head_->temperatureVolts(now_ns);
  }

 private:
  std::shared_ptr<const HallProbeHead> head_;
  bool hall_;
};

// A chip of the probe as its connector passes it on: no answer while the
// probe is out.
class HallProbeChip : public I2CChip {
 public:
  HallProbeChip(std::shared_ptr<const HallProbeHead> head, std::shared_ptr<I2CChip> chip, const AnalogWorld& world)
      : head_(std::move(head)), chip_(std::move(chip)), world_(world) {}
  bool write(const std::uint8_t* data, std::size_t length, bool stop) override {
    return head_->plugged(world_.now()) && chip_->write(data, length, stop);
  }
  bool read(std::uint8_t* data, std::size_t length, bool stop) override {
    return head_->plugged(world_.now()) && chip_->read(data, length, stop);
  }

 private:
  std::shared_ptr<const HallProbeHead> head_;
  std::shared_ptr<I2CChip> chip_;
  const AnalogWorld& world_;
};

double hall_probe_poly(const double (&c)[4], double x) { return c[0] + x * (c[1] + x * (c[2] + x * c[3])); }

// The record's temperature terms where it has them as numbers.
void hall_probe_record_terms(const std::string& text, double (&terms)[4]) {
  const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object()) return;
  for (unsigned k = 0; k < 4; ++k) {
    const auto it = record.find("t1_" + std::to_string(k));
    if (it != record.end() && it->is_number()) terms[k] = it->get<double>();
  }
}

void hall_probe_put_word(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t word) {
  for (unsigned i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

}  // namespace

HallProbeHead::HallProbeHead(AnalogWorld& world, Options options)
    : world_(world),
      options_(std::move(options)),
      expander_(std::make_shared<PCA9536Chip>()),
      memory_(std::make_shared<EEPROMChip>()) {
  if (options_.record) {
    hall_probe_record_terms(*options_.record, temperature_poly_);
    storeRecord(*memory_, *options_.record);
  }
  switch_.store(options_.plugged);
}

void HallProbeHead::attach(const std::shared_ptr<HallProbeHead>& head, I2CBus& bus) {
  bus.attach(kExpanderAddress, std::make_shared<HallProbeChip>(head, head->expander_, head->world_));
  bus.attach(kMemoryAddress, std::make_shared<HallProbeChip>(head, head->memory_, head->world_));
  head->world_.setSource(head->options_.hall_output, std::make_shared<HallProbeVoltage>(head, true));
  head->world_.setSource(head->options_.temperature_output, std::make_shared<HallProbeVoltage>(head, false));
}

void HallProbeHead::setPlugged(bool plugged) { switch_.store(plugged); }

bool HallProbeHead::plugged(std::uint64_t at_ns) const {
  bool in = switch_.load();
  if (in) {
    const std::string plug = options_.name + "/plug";
    if (const auto source = world_.inputSource(plug)) in = source->sample(at_ns) > kHallProbePlugThreshold;
  }
  return in;
}

bool HallProbeHead::pluggedNow() const { return plugged(world_.now()); }

bool HallProbeHead::gain4x() const { return (expander_->reg(1) & 1u) != 0; }

double HallProbeHead::hallVolts(std::uint64_t at_ns) const {
  if (!plugged(at_ns)) return 0.0;
  const double gauss = world_.inputAt(options_.field, at_ns, 0.0);
  return gauss / (gain4x() ? kGaussPerVolt4x : kGaussPerVolt1x);
}

double HallProbeHead::temperatureVolts(std::uint64_t at_ns) const {
  if (!plugged(at_ns)) return 0.0;
  return voltsForTemperature(world_.inputAt(options_.temperature, at_ns, kOpenTemperature));
}

double HallProbeHead::voltsForTemperature(double celsius) const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (cached_volts_ >= 0.0 && cached_celsius_ == celsius) return cached_volts_;
  auto error = [this, celsius](double volts) { return hall_probe_poly(temperature_poly_, volts) - celsius; };
  double best = 0.0, best_error = std::fabs(error(0.0));
  double found = -1.0;
  for (double low = 0.0; low < kHallProbeSearchMaxVolts && found < 0.0; low += kHallProbeSearchStep) {
    double high = low + kHallProbeSearchStep;
    const double at_low = error(low), at_high = error(high);
    if (std::fabs(at_high) < best_error) best = high, best_error = std::fabs(at_high);
    if (at_low == 0.0) {
      found = low;
    } else if ((at_low < 0.0) != (at_high < 0.0)) {
      double a = low;
      for (int i = 0; i < 60; ++i) {
        const double middle = 0.5 * (a + high);
        if ((error(middle) < 0.0) == (error(a) < 0.0)) {
          a = middle;
        } else {
          high = middle;
        }
      }
      found = 0.5 * (a + high);
    }
  }
  cached_celsius_ = celsius;
  cached_volts_ = found >= 0.0 ? found : best;
  return cached_volts_;
}

// ------------------------------------------------------------------ memory

std::uint32_t HallProbeHead::adler32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < length; ++i) {
    a = (a + data[i]) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

void HallProbeHead::storeRecord(EEPROMChip& chip, const std::string& text) {
  std::vector<std::uint8_t> copy(8 + kTextCapacity, 0);
  for (std::size_t i = 0; i < text.size() && i < kTextCapacity; ++i)
    copy[8 + i] = static_cast<std::uint8_t>(text[i]);
  hall_probe_put_word(copy, 0, adler32(copy.data() + 8, kTextCapacity));
  hall_probe_put_word(copy, 4, static_cast<std::uint32_t>(text.size()));
  for (std::size_t n = 0; n < 3; ++n) chip.setBytes(n * kCopyStride, copy);
}

// ------------------------------------------------------------------ machine.json

void configure_hall_probes(Machine& machine, const std::string& document) {
  const auto section = machine_section(document, "hall probes");
  if (!section) return;
  if (!section->is_array()) {
    LOG("Error: sim/machine.json: \"hall probes\" is not a list");
    return;
  }
  for (const nlohmann::json& entry : *section) {
    try {
      if (!entry.is_object()) throw std::invalid_argument("an entry is not an object");
      HallProbeHead::Options options;
      options.name = entry.value("name", options.name);
      options.field = entry.value("field", options.name + "/field");
      options.temperature = entry.value("temperature", options.name + "/temperature");
      options.hall_output = entry.value("hall output", options.name + "/hall");
      options.temperature_output = entry.value("temperature output", options.name + "/temperature_sensor");
      options.plugged = entry.value("plugged", true);
      if (const auto record = entry.find("record"); record != entry.end())
        options.record = record->is_string() ? record->get<std::string>() : record->dump();
      const std::string bus_path = entry.value("bus", std::string("/dev/i2c2"));
      const std::shared_ptr<I2CBus> bus = machine.i2cBus(bus_path);
      if (!bus) throw std::invalid_argument("no bus " + bus_path);
      HallProbeHead::attach(std::make_shared<HallProbeHead>(machine.analog(), std::move(options)), *bus);
    } catch (const std::exception& error) {
      LOG("Error: sim/machine.json: a Hall probe is skipped: ", error.what());
    }
  }
}

}  // namespace sim
