#include "devices/BQ34Z100.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<BQ34Z100> BQ34Z100_registration("bq34z100");

constexpr std::uint8_t kGaugeDesign = 48, kGaugeRegisters = 64, kGaugeFlashUpdate = 68, kGaugeQMax = 82,
                       kGaugeCalibration = 104;
constexpr std::uint16_t kGaugeReset = 0x0041, kGaugeCalEnable = 0x002D, kGaugeEnterCal = 0x0081,
                        kGaugeExitCal = 0x0080, kGaugeCCOffset = 0x000A, kGaugeCCOffsetSave = 0x000B,
                        kGaugeBoardOffset = 0x0009;
constexpr int kGaugeSamples = 50;

VTree bq34z100_defaults(const VTree& tree) { return VTree().set("detail", "A battery charger.").merge(tree); }

VTree bq34z100_io(Vertex* owner, const char* name, const char* value) {
  return member::tree(owner, name).set("value", value);
}

VTree bq34z100_setting(Vertex* owner, const char* name, const char* value, const char* units) {
  VTree tree = member::tree(owner, name).set("value", value).set("store", "config");
  if (units) tree.set("units", units);
  return tree;
}

VTree bq34z100_readback(Vertex* owner, const char* name) {
  return member::tree(owner, name).set("value", "false").set("readonly", "true");
}

}  // namespace

BQ34Z100::BQ34Z100(const VTree& tree)
    : I2CSlave(bq34z100_defaults(tree)),
      enable_external_voltage(bq34z100_io(this, "enable_external_voltage", "true")),
      measured_voltage(bq34z100_io(this, "measured_voltage", "0").set("units", "mV").set("readonly", "true")),
      measured_current(bq34z100_io(this, "measured_current", "0").set("units", "mA").set("readonly", "true")),
      state_of_battery(bq34z100_io(this, "state_of_battery", "0")
                           .set("detail",
                                "The predicted remaining battery voltage expressed as a percentage with a range of 0 "
                                "to 100%.")
                           .set("units", "%")
                           .set("format", "0.2f")
                           .set("readonly", "true")),
      design_capacity(bq34z100_setting(this, "design_capacity", "1000", "mAh")),
      design_capacity_readback(bq34z100_readback(this, "design_capacity_readback")),
      q_max(bq34z100_setting(this, "q_max", "1000", "mAh")),
      q_max_readback(bq34z100_readback(this, "q_max_readback")),
      design_energy(bq34z100_setting(this, "design_energy", "5400", "mWh")),
      design_energy_readback(bq34z100_readback(this, "design_energy_readback")),
      voltage_applied(bq34z100_setting(this, "voltage_applied", "5000", "mV")),
      current_applied(bq34z100_setting(this, "current_applied", "0", "mA")),
      number_of_cells(bq34z100_setting(this, "number_of_cells", "1", nullptr)),
      number_of_cells_readback(bq34z100_readback(this, "number_of_cells_readback")),
      cc_gain(bq34z100_io(this, "cc_gain", "0").set("readonly", "true")),
      cc_delta(bq34z100_io(this, "cc_delta", "0").set("readonly", "true")),
      start_button(member::tree(this, "start_button", "Start Calibration").set("icon", "locate")),
      reset_button(member::tree(this, "reset_button", "Reset", "Reset Calibration factors to their default value.")
                       .set("color", "red")
                       .set("icon", "refresh")
                       .set("confirm/value", "true")),
      unseal_key(member::tree(this, "unseal_key", "Unseal Key", "The key that unseals the gauge's data flash.")
                     .set("value", "0x3C5A971E")
                     .set("hidden", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

BQ34Z100::~BQ34Z100() { joinSequence(); }

void BQ34Z100::stop1() {
  joinSequence();
  I2CSlave::stop1();
}

void BQ34Z100::pause(std::uint32_t ms) { xtime::sleep_ms(ms); }

std::uint64_t BQ34Z100::clockMs() { return xtime::now_ms(); }

void BQ34Z100::onInitialized() {
  // Changes from here on reach the gauge; the configured start values do not.
  design_capacity.get(EVENT_VALUE_CHANGED).connect(
      [this] { writeDesignCapacity(static_cast<std::int16_t>(design_capacity.value.get())); });
  q_max.get(EVENT_VALUE_CHANGED).connect([this] { writeQMax(static_cast<std::int16_t>(q_max.value.get())); });
  design_energy.get(EVENT_VALUE_CHANGED).connect(
      [this] { writeDesignEnergy(static_cast<std::int16_t>(design_energy.value.get())); });
  number_of_cells.get(EVENT_VALUE_CHANGED).connect(
      [this] { writeNumberOfCells(static_cast<std::uint8_t>(number_of_cells.value.get())); });
  enable_external_voltage.get(EVENT_VALUE_CHANGED).connect(
      [this] { writePackConfiguration(enable_external_voltage.value.get()); });
  start_button.get(EVENT_IO_PRESSED).connect([this] { startSequence(&BQ34Z100::calibrate); });
  reset_button.get(EVENT_IO_PRESSED).connect([this] { startSequence(&BQ34Z100::resetCalibration); });
  addRoutine(1000, [this] { poll(); }, 5);
}

bool BQ34Z100::readStandard(std::uint8_t command, std::size_t length, std::uint16_t& value) {
  std::uint8_t bytes[2] = {};
  if (!write(&command, 1, false) || !read(bytes, length, true)) return false;
  value = static_cast<std::uint16_t>(bytes[0] | (length > 1 ? bytes[1] << 8 : 0));
  return true;
}

bool BQ34Z100::control(std::uint8_t code, std::uint8_t second, std::uint16_t& answer) {
  const std::uint8_t bytes[] = {0x00, code, second};
  write(bytes, 3, true);
  return readStandard(0x00, 2, answer);
}

bool BQ34Z100::control(std::uint16_t code) {
  std::uint16_t answer = 0;
  return control(static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8), answer);
}

bool BQ34Z100::unseal() {
  const std::uint32_t key =
      static_cast<std::uint32_t>(std::strtoul(unseal_key.value.get().c_str(), nullptr, 0));
  const std::uint8_t first[] = {0x00, static_cast<std::uint8_t>(key >> 24), static_cast<std::uint8_t>(key >> 16)};
  const std::uint8_t second[] = {0x00, static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)};
  bool sent = write(first, 3, true) && write(second, 3, true);
  pause(150);
  return sent;
}

bool BQ34Z100::readBlock(std::uint8_t subclass, std::uint8_t offset) {
  const std::uint8_t control_bytes[] = {0x61, 0x00};
  const std::uint8_t class_bytes[] = {0x3E, subclass};
  const std::uint8_t block_bytes[] = {0x3F, static_cast<std::uint8_t>(offset / 32)};
  const std::uint8_t data = 0x40;
  std::array<std::uint8_t, 32> received{};
  if (!write(control_bytes, 2, true) || !write(class_bytes, 2, true) || !write(block_bytes, 2, true) ||
      !write(&data, 1, false) || !read(received.data(), received.size(), true))
    return false;
  block_ = received;
  return true;
}

bool BQ34Z100::writeFlashByte(std::uint8_t offset) {
  return writeRegister(static_cast<std::uint8_t>(0x40 + offset), block_[offset]);
}

bool BQ34Z100::writeChecksum() {
  unsigned sum = 0;
  for (std::uint8_t byte : block_) sum += byte;
  return writeRegister(0x60, static_cast<std::uint8_t>(255 - sum % 256));
}

void BQ34Z100::commit() {
  pause(150);
  control(0x0041);
  pause(2000);
}

std::uint16_t BQ34Z100::wordAt(std::size_t offset) const {
  return static_cast<std::uint16_t>(block_[offset] << 8 | block_[offset + 1]);
}

bool BQ34Z100::rewriteBlock(std::uint8_t subclass, DigitalIO* readback,
                            const std::function<std::vector<std::uint8_t>()>& change,
                            const std::function<bool()>& confirmed) {
  std::lock_guard<std::recursive_mutex> lock(flash_mutex_);
  if (readback) readback->value.set(false);
  unseal();
  if (!readBlock(subclass)) return false;
  std::vector<std::uint8_t> offsets = change();
  std::sort(offsets.begin(), offsets.end());
  for (std::uint8_t offset : offsets) writeFlashByte(offset);
  writeChecksum();
  commit();
  unseal();
  if (!readBlock(subclass) || !confirmed()) return false;
  if (readback) readback->value.set(true);
  return true;
}

bool BQ34Z100::writeWords(std::uint8_t subclass, const std::vector<std::pair<std::uint8_t, std::uint16_t>>& words,
                          DigitalIO* readback) {
  return rewriteBlock(
      subclass, readback,
      [&] {
        std::vector<std::uint8_t> offsets;
        for (const auto& [offset, value] : words) {
          block_[offset] = static_cast<std::uint8_t>(value >> 8);
          block_[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
          offsets.push_back(offset);
          offsets.push_back(static_cast<std::uint8_t>(offset + 1));
        }
        return offsets;
      },
      [&] {
        for (const auto& [offset, value] : words)
          if (wordAt(offset) != value) return false;
        return true;
      });
}

bool BQ34Z100::writeDesignCapacity(std::int16_t value) {
  const auto word = static_cast<std::uint16_t>(value);
  return writeWords(kGaugeDesign, {{6, 0}, {8, word}, {11, word}}, &design_capacity_readback);
}

bool BQ34Z100::writeQMax(std::int16_t value) {
  return writeWords(kGaugeQMax, {{0, static_cast<std::uint16_t>(value)}, {2, 0}}, &q_max_readback);
}

bool BQ34Z100::writeDesignEnergy(std::int16_t value) {
  return writeWords(kGaugeDesign, {{13, static_cast<std::uint16_t>(value)}}, &design_energy_readback);
}

bool BQ34Z100::writeChargeVoltages() { return writeWords(kGaugeDesign, {{17, 4200}, {19, 4200}, {21, 4100}}, nullptr); }

bool BQ34Z100::writeNumberOfCells(std::uint8_t value) {
  return rewriteBlock(
      kGaugeRegisters, &number_of_cells_readback,
      [&] {
        block_[7] = value;
        return std::vector<std::uint8_t>{7};
      },
      [&] { return block_[7] == value; });
}

bool BQ34Z100::writePackConfiguration(bool external_divider) {
  std::uint16_t word = 0;
  return rewriteBlock(
      kGaugeRegisters, nullptr,
      [&] {
        // Cleared as well as set: the switch must be able to turn the divider off.
        word = static_cast<std::uint16_t>(external_divider ? wordAt(0) | 0x0800 : wordAt(0) & ~0x0800);
        block_[0] = static_cast<std::uint8_t>(word >> 8);
        block_[1] = static_cast<std::uint8_t>(word & 0xFF);
        return std::vector<std::uint8_t>{0, 1};
      },
      [&] { return wordAt(0) == word; });
}

void BQ34Z100::poll() {
  std::lock_guard<std::mutex> lock(poll_mutex_);
  if (start_button.spinning.value.get() || reset_button.spinning.value.get()) return;
  std::uint16_t voltage = 0, current = 0;
  if (!readStandard(0x08, 2, voltage) || !readStandard(0x10, 2, current)) return;
  measured_voltage.value.set(voltage);
  measured_current.value.set(static_cast<std::int16_t>(current));
  state_of_battery.value.set((measured_voltage.value.get() - 11200.0) / 56.0);
}

std::array<std::uint8_t, 4> BQ34Z100::encodeFloat(double value) {
  if (value == 0 || !std::isfinite(value)) return {0, 0, 0, 0};
  int p = 0;
  std::frexp(std::fabs(value), &p);  // 2^(p-1) <= |x| < 2^p
  auto mantissa = static_cast<std::uint32_t>(std::ldexp(std::fabs(value), 24 - p));
  if (value >= 0) mantissa &= ~0x800000u;
  return {static_cast<std::uint8_t>(p + 128), static_cast<std::uint8_t>(mantissa >> 16),
          static_cast<std::uint8_t>(mantissa >> 8), static_cast<std::uint8_t>(mantissa)};
}

double BQ34Z100::decodeFloat(const std::array<std::uint8_t, 4>& bytes) {
  if (bytes[0] == 0) return 0;
  const std::uint32_t raw = std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
  const bool negative = (raw & 0x800000u) != 0;
  const double magnitude = std::ldexp(double(raw | 0x800000u), int(bytes[0]) - 152);
  return negative ? -magnitude : magnitude;
}

std::array<std::uint8_t, 32> BQ34Z100::block() const { return block_; }

// --- calibration ------------------------------------------------------------------

bool BQ34Z100::forFiveSeconds(const std::function<bool()>& pass) {
  const std::uint64_t start = clockMs();
  do {
    if (pass()) return true;
  } while (clockMs() - start <= 4999);
  return false;
}

bool BQ34Z100::controlStatus(std::uint16_t& status) { return control(0x00, 0x00, status); }

bool BQ34Z100::enterCalibrationMode() {
  unseal();
  return forFiveSeconds([this] {
    control(kGaugeCalEnable);
    control(kGaugeEnterCal);
    pause(500);
    std::uint16_t status = 0;
    return controlStatus(status) && (status & kCalibrationMode);
  });
}

bool BQ34Z100::exitCalibrationMode() {
  const bool ended = forFiveSeconds([this] {
    control(kGaugeExitCal);
    pause(500);
    std::uint16_t status = 0;
    return controlStatus(status) && !(status & kCalibrationMode);
  });
  pause(1500);
  control(kGaugeReset);
  pause(1500);
  return ended;
}

bool BQ34Z100::calibrateOffset(std::uint16_t code, std::uint16_t running_mask) {
  enterCalibrationMode();
  const bool started = forFiveSeconds([&] {
    control(code);
    pause(500);
    std::uint16_t status = 0;
    return controlStatus(status) && (status & running_mask);
  });
  // Finished once the gauge no longer reports the step running; a failed
  // read tells nothing and the wait goes on.
  const bool finished = forFiveSeconds([&] {
    pause(500);
    std::uint16_t status = 0;
    return controlStatus(status) && !(status & running_mask);
  });
  control(kGaugeCCOffsetSave);
  exitCalibrationMode();
  return started && finished;
}

bool BQ34Z100::calibrateCCOffset() { return calibrateOffset(kGaugeCCOffset, kCCOffsetRunning); }

bool BQ34Z100::calibrateBoardOffset() {
  return calibrateOffset(kGaugeBoardOffset, kCCOffsetRunning | kBoardOffsetRunning);
}

bool BQ34Z100::steadyMean(std::uint8_t command, bool is_signed, double& mean) {
  std::array<double, kGaugeSamples> samples{};
  double sum = 0;
  for (double& sample : samples) {
    std::uint16_t raw = 0;
    if (!readStandard(command, 2, raw)) return false;
    sample = is_signed ? double(static_cast<std::int16_t>(raw)) : double(raw);
    sum += sample;
    pause(50);
  }
  mean = sum / kGaugeSamples;
  double squares = 0;
  for (double sample : samples) squares += (sample - mean) * (sample - mean);
  return std::sqrt(squares / kGaugeSamples) <= 100.0;
}

bool BQ34Z100::calibrateVoltageDivider(std::uint16_t applied_mv, std::uint8_t cells) {
  double mean = 0;
  if (!steadyMean(0x08, false, mean)) return false;
  if (mean == 0 || applied_mv == 0) {
    LOG("Error: ", getPath(), " voltage divider not calibrated: the mean reading or the applied voltage is 0");
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(flash_mutex_);
  unseal();
  if (!readBlock(kGaugeCalibration)) return false;
  const double scaled = std::trunc(wordAt(14) * (applied_mv / mean));
  if (!(scaled >= 1 && scaled <= 65535)) {
    LOG("Error: ", getPath(), " voltage divider not calibrated: ", scaled, " does not fit the gauge");
    return false;
  }
  const auto divider = static_cast<std::uint16_t>(scaled);
  block_[14] = static_cast<std::uint8_t>(divider >> 8);
  block_[15] = static_cast<std::uint8_t>(divider & 0xFF);
  writeFlashByte(14);
  writeFlashByte(15);
  writeChecksum();
  commit();

  unseal();
  if (!readBlock(kGaugeFlashUpdate)) return false;
  const auto update = static_cast<std::uint16_t>(cells * 14000000u / divider);
  block_[0] = static_cast<std::uint8_t>(update >> 8);
  block_[1] = static_cast<std::uint8_t>(update & 0xFF);
  writeFlashByte(0);
  writeFlashByte(1);
  writeChecksum();
  commit();
  return true;
}

bool BQ34Z100::calibrateGainDelta(std::int16_t applied_ma) {
  double mean = 0;
  if (!steadyMean(0x10, true, mean)) return false;
  if (mean == 0 || applied_ma == 0) {
    LOG("Error: ", getPath(), " current gain not calibrated: the mean reading or the applied current is 0");
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(flash_mutex_);
  unseal();
  if (!readBlock(kGaugeCalibration)) return false;
  const double old_gain = decodeFloat({block_[0], block_[1], block_[2], block_[3]});
  const double resistance = (4.768 / old_gain) * mean / applied_ma;
  if (!std::isfinite(resistance) || resistance == 0) {
    LOG("Error: ", getPath(), " current gain not calibrated: the stored gain is 0");
    return false;
  }
  const auto gain = encodeFloat(4.768 / resistance);
  const auto delta = encodeFloat(5677445.6 / resistance);
  cc_gain.value.set(decodeFloat(gain));
  cc_delta.value.set(decodeFloat(delta));
  std::copy(gain.begin(), gain.end(), block_.begin());
  std::copy(delta.begin(), delta.end(), block_.begin() + 4);
  for (std::uint8_t offset = 0; offset < 8; ++offset) writeFlashByte(offset);
  writeChecksum();
  pause(150);
  control(kGaugeReset);
  pause(150);
  return true;
}

bool BQ34Z100::writeCalibrationFloat(std::size_t offset, double value) {
  std::lock_guard<std::recursive_mutex> lock(flash_mutex_);
  unseal();
  if (!readBlock(kGaugeCalibration)) return false;
  const auto bytes = encodeFloat(value);
  std::copy(bytes.begin(), bytes.end(), block_.begin() + offset);
  for (std::size_t i = offset; i < offset + 4; ++i) writeFlashByte(static_cast<std::uint8_t>(i));
  writeChecksum();
  commit();
  return true;
}

bool BQ34Z100::writeFixedGain(double gain) {
  cc_gain.value.set(gain);
  return writeCalibrationFloat(0, gain);
}

bool BQ34Z100::writeFixedDelta(double delta) {
  cc_delta.value.set(delta);
  return writeCalibrationFloat(4, delta);
}

void BQ34Z100::calibrate() {
  {
    std::lock_guard<std::mutex> lock(poll_mutex_);
    start_button.spinning.value.set(true);
  }
  writeDesignCapacity(static_cast<std::int16_t>(design_capacity.value.get()));
  writeQMax(static_cast<std::int16_t>(q_max.value.get()));
  writeDesignEnergy(static_cast<std::int16_t>(design_energy.value.get()));
  writeChargeVoltages();
  writeNumberOfCells(static_cast<std::uint8_t>(number_of_cells.value.get()));
  calibrateCCOffset();
  calibrateBoardOffset();
  calibrateVoltageDivider(static_cast<std::uint16_t>(voltage_applied.value.get()),
                          static_cast<std::uint8_t>(number_of_cells.value.get()));
  calibrateGainDelta(static_cast<std::int16_t>(current_applied.value.get()));
  start_button.spinning.value.set(false);
}

void BQ34Z100::resetCalibration() {
  {
    std::lock_guard<std::mutex> lock(poll_mutex_);
    reset_button.spinning.value.set(true);
  }
  // Each change runs its parameter write here, through its change handler.
  design_capacity.value.set(1000);
  q_max.value.set(1000);
  design_energy.value.set(5400);
  number_of_cells.value.set(1);
  voltage_applied.value.set(5000);
  calibrateCCOffset();
  calibrateBoardOffset();
  calibrateVoltageDivider(static_cast<std::uint16_t>(voltage_applied.value.get()),
                          static_cast<std::uint8_t>(number_of_cells.value.get()));
  writeFixedGain(0.4768);
  writeFixedDelta(567744.56);
  reset_button.spinning.value.set(false);
}

bool BQ34Z100::startSequence(void (BQ34Z100::*sequence)()) {
  std::lock_guard<std::mutex> lock(sequence_mutex_);
  if (sequence_running_.load()) return false;
  if (sequence_thread_.joinable()) sequence_thread_.join();
  sequence_running_ = true;
  {
    // Spinning before the thread starts: no poll publishes from here on.
    std::lock_guard<std::mutex> poll_lock(poll_mutex_);
    (sequence == &BQ34Z100::resetCalibration ? reset_button : start_button).spinning.value.set(true);
  }
  sequence_thread_ = std::thread([this, sequence] {
    (this->*sequence)();
    sequence_running_ = false;
  });
  return true;
}

void BQ34Z100::joinSequence() {
  std::lock_guard<std::mutex> lock(sequence_mutex_);
  if (sequence_thread_.joinable()) sequence_thread_.join();
}

HTML& BQ34Z100::renderContentHTML(HTML& element) const {
  HTML& data = element.addRow("gaps align-center justify-between").addFieldset("", "Data");
  data.addPreviews(HTML::NodeClasses{{&measured_voltage, "bp5-inline compact"},
                                     {&measured_current, "bp5-inline compact"},
                                     {&state_of_battery, "bp5-inline compact"}});
  HTML& configuration = element.addSection("series-configuration", "Configuration");
  configuration.addPreview(enable_external_voltage);
  const std::pair<const AnalogIO*, const DigitalIO*> rows[] = {{&design_capacity, &design_capacity_readback},
                                                               {&q_max, &q_max_readback},
                                                               {&design_energy, &design_energy_readback},
                                                               {&number_of_cells, &number_of_cells_readback}};
  for (const auto& [parameter, readback] : rows) {
    HTML& row = configuration.addRow("gaps align-center justify-between");
    parameter->renderPreviewHTML(row).addClass("bp5-inline compact").setAttribute("style", "width: 90%;");
    readback->renderInputHTML(row);
  }
  HTML& calibration = configuration.addSection("clean", "Calibration");
  calibration.addPreviews(HTML::NodeList{&voltage_applied, &current_applied});
  cc_gain.renderFormGroupHTML(calibration, "CC gain").addClass("bp5-inline compact");
  cc_delta.renderFormGroupHTML(calibration, "CC delta").addClass("bp5-inline compact");
  HTML& buttons = calibration.addRow("gaps align-center justify-between");
  start_button.renderInputHTML(buttons);
  reset_button.renderInputHTML(buttons);
  return element;
}
