#include "products/TORVAAnalogOut.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "core/member.h"
#include "devices/AM335X.h"
#include "formats/HTML.h"
#include "pru/PRUICSS.h"
#include "std/logging.h"
#include "std/unit_table.h"
#include "std/x2x.h"

namespace {

VTree torva_analog_out_defaults(const VTree& tree) {
  return VTree().set("label", "Strip Outputs").set("detail", "Strip Channels Commands.").merge(tree);
}

VTree stale_flag(Vertex* owner, const char* name, const char* label, bool value, const char* detail) {
  return member::tree(owner, name, label, detail).set("value", value);
}

void dac_store32(std::uint8_t* ram, std::uint32_t offset, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(ram + offset))
      .store(value, std::memory_order_relaxed);
}

std::uint32_t dac_load32(std::uint8_t* ram, std::uint32_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(ram + offset))
      .load(std::memory_order_relaxed);
}

// An update or mode byte: after everything it announces.
void dac_store8(std::uint8_t* ram, std::uint32_t offset, std::uint8_t value) {
  std::atomic_ref<std::uint8_t>(ram[offset]).store(value, std::memory_order_release);
}

std::uint16_t dac_code(double code) { return x2x::saturate<std::uint16_t>(code); }

// The serial command of a slot: register, channel address 8 + channel, value.
std::uint32_t dac_command(std::uint32_t reg, std::uint32_t slot, std::uint32_t value) {
  return reg | (((slot % 32) + 8) << 16) | (value & 0xFFFF);
}

bool finite_value(double value) { return std::isfinite(value); }

// The outputs whose own zeroing runs on this thread: their sigma of 0 is taken.
thread_local const TORVAAnalogOut* torva_zeroing = nullptr;
bool finite_divisor(double value) { return std::isfinite(value) && value != 0.0; }

// The strip tables of the two cable orders, one-based slots.
std::vector<std::int32_t> strip_table(bool swapped) {
  std::vector<std::int32_t> table;
  table.reserve(TORVAAnalogOut::kStrips);
  if (swapped) {
    for (std::int32_t slot = 128; slot >= 1; --slot) table.push_back(slot);
  } else {
    for (std::int32_t slot = 64; slot >= 1; --slot) table.push_back(slot);
    for (std::int32_t slot = 128; slot >= 65; --slot) table.push_back(slot);
  }
  return table;
}

}  // namespace

TORVAAnalogOut::TORVAAnalogOut(const VTree& tree)
    : Component(torva_analog_out_defaults(tree)),
      last_refresh(std::chrono::steady_clock::now()),
      param(member::tree(this, "param").set("hidden", true)),
      k_binary_offset(member::tree(this, "k_binary_offset", "K Binary Offset").set("value", kZeroVoltCode)),
      strips(VTree(this)
                 .set("name", "strip_current_")
                 .set("label", "128 Channel Strip Currents")
                 .set("hidden", true)),
      hcc(member::tree(this, "hcc", "High Current")
              .set("value", 0)
              .set("units", "A")
              .set("hidden", true)
              .set("readonly", true)
              .set("binary/readonly", true)),
      hv(member::tree(this, "hv", "HV Out").set("value", 0).set("units", "V").set("hidden", true)),
      amps_to_vols(member::tree(this, "amps_to_vols", "Amps To Vols").set("value", 25000000).set("store", "config")),
      strip_resistance(member::tree(this, "strip_resistance", "Strip Resistance",
                                    "Hardware strip-resitance inside TORVA")
                           .set("value", defaults.amps_to_volts_strip)
                           .set("units", "Ohm")
                           .set("store", "config")),
      hcc_resistance(member::tree(this, "hcc_resistance", "HCC Resistance", "Hardware hcc-resitance inside TORVA")
                         .set("value", defaults.amps_to_volts_hcc)
                         .set("units", "Ohm")
                         .set("store", "config")),
      strip_peak_amplitude(member::tree(this, "strip_peak_amplitude", "Peak",
                                        "Current output at strip peak channel (peak x)")
                               .set("value", 0)
                               .set("units", "nA")
                               .set("readonly", true)),
      beam_voltage(member::tree(this, "beam_voltage", "Beam Voltage").set("units", "V").set("readonly", true)),
      beam_voltage_source(member::tree(this, "beam_voltage_source", "Beam Voltage Source")
                              .set("value", "manual_mode")
                              .set("store", "config")),
      analog_in_mode(member::tree(&beam_voltage_source, "analog_in_mode", "AnalogIN")),
      manual_mode(member::tree(&beam_voltage_source, "manual_mode", "Manual")),
      manual_beam_voltage(member::tree(this, "manual_beam_voltage", "Manual Beam Voltage",
                                       "User input for beam voltage")
                              .set("value", 0)
                              .set("units", "V")),
      gaussian_stale(
          stale_flag(this, "gaussian_stale", "Gaussian Stale", true, "Gaussian data is stale and need to be updated")),
      strip_command_stale(stale_flag(this, "strip_command_stale", "Strip Stale", true, "Strip DAC command is stale")),
      hcc_command_stale(stale_flag(this, "hcc_command_stale", "HCC Stale", true, "HCC DAC command is stale")),
      hv_command_stale(stale_flag(this, "hv_command_stale", "HV Stale", true, "HV DAC command is stale")),
      offset_command_stale(
          stale_flag(this, "offset_command_stale", "Offset Stale", false, "Offset DAC command is stale")),
      calibration_current(member::tree(this, "calibration_current", nullptr, "Current for all channels")
                              .set("value", 0)
                              .set("units", "nA")),
      use_dac_offset_code(member::tree(this, "use_dac_offset_code", "Use DAC_OFFSET_CODE").set("value", false)),
      pin_mapping_mode(member::tree(this, "pin_mapping_mode", "Pin Mapping Mode")),
      swap_strip_cables(member::tree(this, "swap_strip_cables", "Swap Strip Cables",
                                     "Is used when swap two strip cables, (FALSE: 1-64 -> A1, 65-128 -> A2), (TRUE: "
                                     "1-64 -> A2,  65-128 -> A1)")
                            .set("value", false)
                            .set("store", "config")),
      test_channels_enabled(member::tree(this, "test_channels_enabled", "Test Channel Enabled",
                                         "If enabled, all channels will distribute the same current valueand ignore "
                                         "the gaussian")
                                .set("value", false)) {
  // The guards come first, so that every later reaction sees an accepted value.
  guard(
      param.sigma(), 3.0,
      [this](double v) { return (v > 0.0 && std::isfinite(v)) || (torva_zeroing == this && v == 0.0); },
      "a sigma above 0");
  guard(param.position(), 20.0, finite_value, "a finite position");
  guard(beam_voltage, 0.0, finite_value, "a finite voltage");
  guard(manual_beam_voltage, 0.0, finite_value, "a finite voltage");
  guard(calibration_current, 0.0, finite_value, "a finite current");
  guard(hv, 0.0, finite_value, "a finite voltage");
  guard(amps_to_vols, 25000000.0, finite_divisor, "a finite factor other than 0");
  guard(hv.gain, 1.0, finite_divisor, "a finite gain other than 0");

  for (TORVAAnalogChannel& strip : strips)
    strip.offset.get(EVENT_VALUE_CHANGED).connect([this] { gaussian_stale.value.set(true); });
  k_binary_offset.get(EVENT_VALUE_CHANGED).connect([this] { gaussian_stale.value.set(true); });
  get(EVENT_NODE_INITIALIZED).connect([this] { initializationHook(); });
  get(EVENT_COMPONENT_EVALUATE).connect([this] { evaluationHook(); });
  if (auto* board = dynamic_cast<AM335X*>(getParent()))
    foreign_.push_back(
        board->pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { onSharedRAMCleared(); }));
}

TORVAAnalogOut::~TORVAAnalogOut() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

template <typename IOType, typename Accept>
void TORVAAnalogOut::guard(IOType& io, double initial, Accept accept, const char* rule) {
  auto accepted = std::make_shared<std::atomic<double>>(initial);
  io.get(EVENT_VALUE_CHANGED).connect([this, &io, accepted, accept, rule] {
    const double value = static_cast<double>(io.value.get());
    if (accept(value)) {
      accepted->store(value);
      return;
    }
    LOG("Error: ", io.getPath(), " refused ", value, ": it needs ", rule);
    using Value = std::decay_t<decltype(io.value.get())>;
    io.value.set(static_cast<Value>(accepted->load()));
  });
}

std::uint8_t* TORVAAnalogOut::dacArea() const {
  const auto* board = dynamic_cast<const AM335X*>(getParent());
  return board ? board->pruss.shared_ram.load(std::memory_order_acquire) : nullptr;
}

// --- conversions ---------------------------------------------------------------------

bool TORVAAnalogOut::gaussianProfile(float mean, float sigma, std::vector<float>& out) const {
  if (!(sigma > 0.0f) || !std::isfinite(sigma) || !std::isfinite(mean)) return false;
  std::vector<float> weights(kStrips);
  const float c = 1.0f / (sigma * sigma + sigma * sigma);
  float sum = 0.0f;
  for (std::size_t i = 0; i < kStrips; ++i) {
    const float d = static_cast<float>(i) - mean;
    float g = std::exp(-(c * (d * d)));
    if (g < 0.0f) g = 0.0f;
    weights[i] = g;
    sum += g;
  }
  // All weights underflowed (a sigma far below a strip, a mean far outside).
  if (!(sum > 0.0f) || !std::isfinite(sum)) return false;
  const float scale = 1.0f / sum;
  for (float& w : weights) w *= scale;
  out = std::move(weights);
  return true;
}

float TORVAAnalogOut::scaleToDac(float volts) const {
  return static_cast<float>((double(volts) / amps_to_vols.value.get()) * strip_resistance.value.get());
}

float TORVAAnalogOut::ampsFromVolts(float volts) const {
  return static_cast<float>(double(volts) / amps_to_vols.value.get());
}

float TORVAAnalogOut::scaleHighCurrentToDac(float volts) const {
  return static_cast<float>(hcc_resistance.value.get() * hcc.gain.value.get() *
                            (double(volts) / amps_to_vols.value.get()));
}

std::uint32_t TORVAAnalogOut::highCurrentCode(float volts) const {
  const double code = double(k_binary_offset.value.get()) + double(hcc.offset.value.get()) +
                      hcc_resistance.value.get() * hcc.gain.value.get() * double(kCodesPerVolt) *
                          (double(volts) / amps_to_vols.value.get());
  return dac_code(code);
}

bool TORVAAnalogOut::profileCodes(float mean, float sigma, float volts, std::vector<std::uint32_t>& out) const {
  std::vector<float> w;
  if (!gaussianProfile(mean, sigma, w)) return false;
  const auto per_amp = static_cast<float>(1.0 / amps_to_vols.value.get());
  const double resistance = strip_resistance.value.get();
  const float k = codeOffset();
  out.assign(kStrips, 0);
  for (std::size_t i = 0; i < kStrips; ++i) {
    const float signal = w[i] * volts;
    const float amps = signal * per_amp;
    const auto dac_volts = static_cast<float>(amps * resistance);
    out[i] = dac_code(k + dac_volts * kCodesPerVolt);
  }
  return true;
}

std::uint32_t TORVAAnalogOut::highVoltageCode() const {
  const double code = double(k_binary_offset.value.get()) +
                      (hv.value.get() - hv.offset.value.get()) / hv.gain.value.get() * double(kCodesPerVolt);
  return dac_code(code);
}

// --- outputs -------------------------------------------------------------------------

void TORVAAnalogOut::updateGaussian(float mean, float sigma, float volts) {
  std::vector<float> w;
  // A profile that cannot be computed keeps the strips as they are.
  if (!gaussianProfile(mean, sigma, w)) return;
  const double per_volt = amps_to_vols.value.get();
  const double resistance = strip_resistance.value.get();
  const float k = codeOffset();
  for (std::size_t i = 0; i < kStrips; ++i) {
    const auto current = static_cast<float>(double(volts * w[i]) / per_volt);
    const auto dac_volts = static_cast<float>(current * resistance);
    strips[i].binary.value.set(dac_code(k + dac_volts * kCodesPerVolt));
    strips[i].value.set(double(current) * 1e9);
  }
  const double peak = std::trunc(double(mean));
  if (peak >= 0.0 && peak < double(kStrips))
    strip_peak_amplitude.value.set(strips[static_cast<std::size_t>(peak)].value.get());
}

void TORVAAnalogOut::updateGaussianFromParams() {
  // The mean is the strip index of the position, truncated.
  const double index = double(param.position().value.get()) - 1.0;
  const float mean = index > 0.0 ? static_cast<float>(static_cast<std::uint32_t>(index)) : 0.0f;
  updateGaussian(mean, param.sigma().value.get(), static_cast<float>(beam_voltage.value.get()));
}

void TORVAAnalogOut::distributeUniform() {
  const auto a = static_cast<float>((beam_voltage.value.get() / amps_to_vols.value.get()) * 0.0078125);
  const std::uint16_t code =
      dac_code(double(k_binary_offset.value.get()) + strip_resistance.value.get() * double(kCodesPerVolt) * a);
  for (TORVAAnalogChannel& strip : strips) {
    strip.binary.value.set(code);
    strip.value.set(double(a) * 1e9);
  }
}

void TORVAAnalogOut::distributeCalibrationCurrent() {
  const auto a = static_cast<float>(calibration_current.value.get() * 1e-9);
  const auto dac_volts = static_cast<float>(a * strip_resistance.value.get());
  const std::uint16_t code = dac_code(codeOffset() + dac_volts * kCodesPerVolt);
  for (TORVAAnalogChannel& strip : strips) {
    strip.binary.value.set(code);
    strip.value.set(double(a) * 1e9);
  }
}

void TORVAAnalogOut::updateHighCurrent() {
  const auto volts = static_cast<float>(beam_voltage.value.get());
  const auto current = static_cast<float>(double(volts) / amps_to_vols.value.get());
  hcc.value.set(unit_table::converter("A", hcc.units.get())(double(current)));
  hcc.binary.value.set(highCurrentCode(volts));
  hcc_command_stale.value.set(true);
}

bool TORVAAnalogOut::stripSlot(std::size_t strip, std::uint32_t& slot) const {
  // A mapping that leads out of the strip slots would write into another
  // block of the shared RAM: such a strip is left out.
  const auto mapped = static_cast<std::uint16_t>(pin_mapping_mode.mapIndex(static_cast<std::uint32_t>(strip)));
  if (mapped >= kStrips) return false;
  slot = mapped;
  return true;
}

void TORVAAnalogOut::writeStripCodes() {
  std::uint8_t* ram = dacArea();
  if (ram == nullptr) return;
  for (std::size_t i = 0; i < kStrips; ++i) {
    std::uint32_t slot = 0;
    if (!stripSlot(i, slot)) continue;
    dac_store32(ram, kDataCodes + 4 * slot, strips[i].binary.value.get() & 0xFFFF);
  }
  rebuildDataCommands();
}

void TORVAAnalogOut::writeHighCurrentCode() {
  std::uint8_t* ram = dacArea();
  if (ram == nullptr) return;
  dac_store32(ram, kDataCodes + 4 * kHighCurrentSlot, hcc.binary.value.get() & 0xFFFF);
  rebuildDataCommands();
}

void TORVAAnalogOut::writeHighVoltageCode() {
  std::uint8_t* ram = dacArea();
  if (ram == nullptr) return;
  dac_store32(ram, kDataCodes + 4 * kHighVoltageSlot, highVoltageCode() & 0xFFFF);
  rebuildDataCommands();
}

void TORVAAnalogOut::rebuildDataCommands() {
  std::uint8_t* ram = dacArea();
  if (ram == nullptr) return;
  for (std::uint32_t s = 0; s < kDataSlots; ++s)
    dac_store32(ram, kDataCommands + 4 * s, dac_command(0x00C00000, s, dac_load32(ram, kDataCodes + 4 * s)));
  dac_store8(ram, kDataUpdate, 1);
}

void TORVAAnalogOut::writeOffsetCodes() {
  std::uint8_t* ram = dacArea();
  if (ram == nullptr) return;
  for (std::size_t i = 0; i < kStrips; ++i) {
    std::uint32_t slot = 0;
    if (!stripSlot(i, slot)) continue;
    dac_store32(ram, kOffsetCodes + 4 * slot, strips[i].offset_register.value.get());
  }
  rebuildOffsetCommands();
}

void TORVAAnalogOut::rebuildOffsetCommands() {
  std::uint8_t* ram = dacArea();
  if (ram == nullptr) return;
  for (std::uint32_t s = 0; s < kOffsetSlots; ++s)
    dac_store32(ram, kOffsetCommands + 4 * s, dac_command(0x00800000, s, dac_load32(ram, kOffsetCodes + 4 * s)));
  dac_store8(ram, kOffsetUpdate, 1);
}

void TORVAAnalogOut::loadStripMapping() {
  pin_mapping_mode.default_mapping.setMapping(strip_table(swap_strip_cables.isTrue()));
  gaussian_stale.value.set(true);
}

void TORVAAnalogOut::zeroOutputs() {
  torva_zeroing = this;
  param.position().value.set(0.0f);
  param.sigma().value.set(0.0f);
  torva_zeroing = nullptr;
  std::uint8_t* ram = dacArea();
  if (ram == nullptr) return;
  const double k = k_binary_offset.value.get();
  for (std::uint32_t i = 0; i < kStrips; ++i)
    dac_store32(ram, kDataCodes + 4 * i, dac_code(double(strips[i].offset.value.get()) + k));
  for (std::uint32_t s = kHighCurrentSlot; s < kHighCurrentSlot + 8; ++s)
    dac_store32(ram, kDataCodes + 4 * s, k_binary_offset.value.get());
  rebuildDataCommands();
}

void TORVAAnalogOut::resetChannelCalibration() {
  for (TORVAAnalogChannel& strip : strips) strip.offset.value.set(0);
  hcc.offset.value.set(0);
  hcc.gain.value.set(0.9934);
  hv.offset.value.set(0);
  hv.gain.value.set(1.0);
}

void TORVAAnalogOut::onOffsetCodeMode() {
  std::uint8_t* ram = dacArea();
  if (ram == nullptr) return;
  const bool chip_offset = use_dac_offset_code.isTrue();
  dac_store8(ram, kOffsetCodeMode, chip_offset ? 1 : 0);
  k_binary_offset.value.set(chip_offset ? 0 : kZeroVoltCode);
  gaussian_stale.value.set(true);
}

void TORVAAnalogOut::onSharedRAMCleared() {
  // A fresh start of the firmware: every table and the mode go out again.
  if (std::uint8_t* ram = dacArea()) dac_store8(ram, kOffsetCodeMode, use_dac_offset_code.isTrue() ? 1 : 0);
  strip_command_stale.value.set(true);
  hcc_command_stale.value.set(true);
  hv_command_stale.value.set(true);
  offset_command_stale.value.set(true);
}

// --- lifecycle -----------------------------------------------------------------------

void TORVAAnalogOut::initializationHook() {
  zeroOutputs();
  pin_mapping_mode.ut_mapping.hidden.set(true);
  pin_mapping_mode.csv_mapping.hidden.set(true);
  loadStripMapping();
  const std::pair<std::size_t, float> seeds[] = {
      {2, 128.0f},
      {3, defaults.min_input_volts},
      {4, defaults.max_input_volts},
      {5, defaults.volts_to_gp_k0},
      {6, defaults.volts_to_gp_k1},
      {7, defaults.ic_k0},
      {8, defaults.ic_k1},
      {9, defaults.ic_k2},
      {12, defaults.rest_mass_of_proton_mev},
      {13, defaults.position_k0},
      {14, defaults.position_k1},
      {15, static_cast<float>(defaults.pitch_mm)},
      {16, static_cast<float>(defaults.nominal_hv)},
      {17, defaults.energy_mev},
      {18, defaults.current_volts},
      {21, defaults.temperature},
      {22, defaults.pressure},
      {24, defaults.high_voltage},
  };
  for (const auto& [number, value] : seeds) param.at(number).value.set(value);
  writeHighVoltageCode();
  param.position().value.set(20.0f);
  param.sigma().value.set(3.0f);

  auto mark = [](DigitalIO& flag) { return [&flag] { flag.value.set(true); }; };
  param.position().get(EVENT_VALUE_CHANGED).connect([this] {
    AnalogInIO& position = param.position();
    const float value = position.value.get();
    if (value > 128.0f) {
      position.value.set(128.0f);
    } else if (value < 0.0f) {
      position.value.set(0.0f);
    }
    gaussian_stale.value.set(true);
  });
  param.sigma().get(EVENT_VALUE_CHANGED).connect(mark(gaussian_stale));
  for (TORVAAnalogChannel& strip : strips) {
    strip.binary.get(EVENT_VALUE_CHANGED).connect(mark(strip_command_stale));
    strip.offset_register.get(EVENT_VALUE_CHANGED).connect(mark(offset_command_stale));
    strip.binary.label.set("DAC Binary");
    strip.binary.readonly.set(true);
  }
  for (AnalogIO* io : {&amps_to_vols, &strip_resistance, &beam_voltage})
    io->get(EVENT_VALUE_CHANGED).connect(mark(gaussian_stale));
  test_channels_enabled.get(EVENT_VALUE_CHANGED).connect(mark(gaussian_stale));
  gaussian_stale.value.set(true);

  auto high_current = [this] { updateHighCurrent(); };
  hcc.offset.get(EVENT_VALUE_CHANGED).connect(high_current);
  for (AnalogIO* io : {&hcc.gain, &amps_to_vols, &hcc_resistance, &beam_voltage})
    io->get(EVENT_VALUE_CHANGED).connect(high_current);
  updateHighCurrent();

  hv.get(EVENT_VALUE_CHANGED).connect([this] {
    const double value = hv.value.get();
    if (value > 2000.0) {
      hv.value.set(2000.0);
    } else if (value < 0.0) {
      hv.value.set(0.0);
    }
    hv_command_stale.value.set(true);
  });
  use_dac_offset_code.get(EVENT_VALUE_CHANGED).connect([this] { onOffsetCodeMode(); });
  swap_strip_cables.get(EVENT_VALUE_CHANGED).connect([this] { loadStripMapping(); });
}

void TORVAAnalogOut::evaluationHook() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_refresh >= kRefreshPeriod) {
    // The data commands go out again even when nothing changed; offsets do not.
    strip_command_stale.value.set(true);
    hv_command_stale.value.set(true);
    hcc_command_stale.value.set(true);
    last_refresh = now;
  }
  if (gaussian_stale.isTrue()) {
    if (test_channels_enabled.isTrue()) {
      distributeUniform();
    } else {
      updateGaussianFromParams();
    }
    gaussian_stale.value.set(false);
  }
  if (strip_command_stale.isTrue()) {
    writeStripCodes();
    strip_command_stale.value.set(false);
  }
  if (hcc_command_stale.isTrue()) {
    writeHighCurrentCode();
    hcc_command_stale.value.set(false);
  }
  if (hv_command_stale.isTrue()) {
    writeHighVoltageCode();
    hv_command_stale.value.set(false);
  }
  if (offset_command_stale.isTrue()) {
    writeOffsetCodes();
    offset_command_stale.value.set(false);
  }
}

// --- pages ---------------------------------------------------------------------------

HTML& TORVAAnalogOut::renderContentHTML(HTML& element) const {
  HTML& high = element.addSection("", "High Current");
  high.setAttribute("open", true);
  HTML& hcc_group = high.addFieldset("", "HCC DAC");
  const std::vector<std::vector<const Node*>> rows = {
      {&hcc.binary, &hcc.offset, &hcc.gain}, {&beam_voltage, &hcc}, {&amps_to_vols, &hcc_resistance}};
  for (const auto& row : rows) {
    HTML& line = hcc_group.addRow("gaps");
    for (const Node* node : row) node->renderPreviewHTML(line).addClass("bp5-inline compact");
  }
  HTML& strips_section = element.addSection("", "Strip-128 channels");
  strips_section.setAttribute("open", true);
  strips_section.addPreviews(HTML::NodeList{&amps_to_vols, &strip_resistance});
  HTML& box = strips_section.addColumn("gaps scroll");
  box.setAttribute("style", "max-height: 40rem;");
  for (std::size_t i = 0; i < kStrips; ++i) {
    HTML& group = box.addFieldset("", "DAC Channel " + std::to_string(i + 1));
    group.addPreviews(HTML::NodeList{&strips[i].binary, &strips[i].offset});
  }
  return element;
}

HTML& TORVAAnalogOut::renderStripsHTML(HTML& element) const {
  test_channels_enabled.renderPreviewHTML(element).addClass("bp5-inline");
  pin_mapping_mode.renderPreviewHTML(element);
  amps_to_vols.renderPreviewHTML(element).addClass("bp5-inline compact");
  hcc.renderPreviewHTML(element).addClass("bp5-inline compact");
  renderStripGridHTML(element.addSection("", "Strip-128 Channels"));
  return element;
}

HTML& TORVAAnalogOut::renderStripGridHTML(HTML& element) const {
  test_channels_enabled.renderPreviewHTML(element);
  HTML& grid = element.addColumn("scroll");
  grid.setAttribute("style", "max-height: 16rem; gap: 2px;");
  char number[16];
  for (std::size_t row = 0; row < 32; ++row) {
    HTML& line = grid.addRow("gaps");
    for (std::size_t column = 0; column < 4; ++column) {
      const std::size_t strip = row + 32 * column;
      HTML& cell = line.addRow("");
      std::snprintf(number, sizeof number, "%d", static_cast<int>(strip + 1));
      cell.addLabel("bp5-small", number);
      strips[strip].renderInputHTML(cell).addClass("x-compact");
    }
  }
  return element;
}

HTML& TORVAAnalogOut::renderCompactHTML(HTML& element) const {
  hcc.renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}
