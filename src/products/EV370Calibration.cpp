#include "products/EV370Calibration.h"

#include <string>

#include "core/member.h"
#include "devices/EV370ADC.h"
#include "formats/HTML.h"
#include "products/EV370Micro.h"
#include "std/unit_table.h"

namespace {

// Fired by the root while a firmware update is installed.
constexpr Events kEv370CalibrationInstallStarted = static_cast<Events>(51);

VTree ev370_calibration_sequence(Vertex* owner, const char* name, const char* label, const char* start_detail) {
  return member::tree(owner, name, label, "Sequence to calibrate.")
      .set("start_button/detail", start_detail)
      .set("start_button/confirm/value", "true")
      .set("start_button/icon", "alignment-horizontal-center");
}

VTree ev370_calibration_clear(Vertex* owner, const char* name, const char* label, const char* detail,
                              const char* color) {
  return member::tree(owner, name, label, detail).set("color", color).set("icon", "reset").set("confirm/value", "true");
}

VTree ev370_calibration_progress(Vertex* owner, const char* name) {
  return member::tree(owner, name, "Status").set("value", "0").set("readonly", "true");
}

std::string ev370_frequency_nodes() {
  std::string nodes;
  for (int f = 100; f <= 2000; f += 100) {
    if (!nodes.empty()) nodes += ",";
    nodes += std::to_string(f);
  }
  return nodes;
}

}  // namespace

// ------------------------------------------------------------------ channel coefficients

EV370Calibration::ChannelCoefficients::ChannelCoefficients(const VTree& tree)
    : Node(tree),
      gain(member::tree(this, "gain").set("store", "calibration").set("format", ".6f").set("hidden", "true")) {}

EV370Calibration::ChannelCoefficients::~ChannelCoefficients() = default;

// ------------------------------------------------------------------ calibration

EV370Calibration::EV370Calibration(const VTree& tree, EV370Micro& product)
    : CalibrationManager(tree, product),
      product_(product),
      integration_frequency_(product.adc.integration_frequency),
      sample_frequency_(product.adc.sample_frequency),
      range_(product.adc.range),
      inputs_(product.adc.channels),
      sample_units_(product.adc.sample_units),
      pin_mapping_(product.adc.pin_mapping_mode),
      current_range_progress(ev370_calibration_progress(this, "current_range_progress")),
      clear_current_range(ev370_calibration_clear(this, "clear_current_range", "Clear Current Range",
                                                  "Reset  offset of all channel in current range.", "orange")),
      all_ranges_progress(ev370_calibration_progress(this, "all_ranges_progress")),
      clear_all_range(ev370_calibration_clear(this, "clear_all_range", "Clear All Range",
                                              "Reset gain of all channel & all range.", "red")),
      offset_calibration(member::tree(this, "offset_calibration", "Offset Calibration")
                             .set("frequency_maximum/value", "2000")
                             .set("frequency_nodes/value", ev370_frequency_nodes()),
                         integration_frequency_, sample_frequency_, range_, inputs_),
      channel_coefficients(
          VTree(this).set("name", "channel_coefficients_").set("detail", "Coefficient").set("hidden", "true")),
      current_range_sequence(ev370_calibration_sequence(this, "current_range_sequence", "Current Range",
                                                        "Recalibrates Current Range")),
      all_ranges_sequence(
          ev370_calibration_sequence(this, "all_ranges_sequence", "All Ranges", "Recalibrates All Ranges")),
      ev370_test_client(member::tree(this, "ev370_test_client").set("hostname/value", kFixtureHost)),
      state_connect(member::tree(this, "state_connect", "Connect").set("readonly", "true")),
      device_path(member::tree(this, "device_path", "Device Path").set("value", "/universal_test")),
      enable_128_channel(
          member::tree(this, "enable_128_channel", "Enable Output", "Enable 128 channel of EV370 channel test")
              .set("value", "false")),
      selected_channel(
          member::tree(this, "selected_channel", "Select Channel", "Select channel ouput for EV370 channel test")
              .set("value", "1")),
      adc_range_index(offset_calibration.adc_range_index),
      measured_input(offset_calibration.measured_input) {
  readings.assign(2, std::vector<double>(kChannels, 0.0));
  clear_current_range.get(EVENT_IO_PRESSED).connect([this] { clearCurrentRangeGains(); });
  clear_all_range.get(EVENT_IO_PRESSED).connect([this] { clearAllRangeGains(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { initialise(); });
  setupAllSequences();
}

EV370Calibration::~EV370Calibration() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

EV370ADC& EV370Calibration::adc() const { return product_.adc; }

void EV370Calibration::initialise() {
  // 1. An installing firmware restarts the controllers: no remote file stays open.
  if (Vertex* root = getRoot(); root && root != this)
    foreign_.push_back(
        root->get(kEv370CalibrationInstallStarted).connect([this] { ev370_test_client.stop0(); }));
  // 2.
  for (std::size_t c = 0; c < kChannels; ++c) {
    offset_calibration.background_offsets[c].value.get(EVENT_VALUE_CHANGED).connect([this, c] {
      applyChannel(static_cast<unsigned short>(c));
    });
    IndexedIO<double>& gain = channel_coefficients[c].gain;
    const std::vector<double> stored = gain.value_array.value.get();
    std::vector<double> elements = stored;
    elements.resize(kRanges, 0.0);
    if (elements != stored || gain.value_array.value.isUnset()) gain.value_array.value.set(elements);
    gain.value.get(EVENT_VALUE_CHANGED).connect([this, c] { onGainChanged(c); });
    if (!gain.value.isUnset() && gain.value.get() == 0.0) gain.value.set(1.0);
    const std::string label = "Channel_" + std::to_string(c + 1);
    if (gain.label.isUnset() || gain.label.get() != label) gain.label.set(label);
  }
  // 3.
  adc_range_index.value.get(EVENT_VALUE_CHANGED).connect([this] { syncRangeIndex(); });
  syncRangeIndex();
  // 4.
  foreign_.push_back(pin_mapping_.get(PinMappingSelectIO::kMappingChanged).connect([this] { applyAllChannels(); }));
  foreign_.push_back(sample_units_.value.get(EVENT_VALUE_CHANGED).connect([this] { applyAllChannels(); }));
  // 5.
  applyAllChannels();
  // 6.
  ev370_test_client.hostname.value.get(EVENT_VALUE_CHANGED).connect([this] { post([this] { reconnect(); }); });
}

void EV370Calibration::setupAllSequences() {}

void EV370Calibration::reconnect() { ev370_test_client.closeFiles(); }

// ------------------------------------------------------------------ coefficients

void EV370Calibration::applyChannel(unsigned short channel) {
  if (channel >= kChannels) return;
  // The input that board channel `channel` reads, and the factory channel
  // and the tester channel that read it in their own mappings.
  const std::int32_t input = pin_mapping_.mapIndex(channel);
  if (input < 0) return;
  const auto b = static_cast<std::uint32_t>(input);
  const std::int32_t o = pin_mapping_.default_mapping.unmapIndex(b);
  const std::int32_t g = pin_mapping_.ut_mapping.unmapIndex(b);
  if (o < 0 || o >= static_cast<std::int32_t>(kChannels) || g < 0 || g >= static_cast<std::int32_t>(kChannels))
    return;
  double scale = 1.0;
  if (!sample_units_.value.isUnset() && sample_units_.value.get() != "pc")
    scale = unit_table::convert("pA", sample_units_.getSelectedLabel(), 1.0) * integration_frequency_.value.get();
  const double offset = scale * offset_calibration.background_offsets[static_cast<std::size_t>(o)].value.get();
  EV370ADC& board = adc();
  board.setChannelLeakage(channel, static_cast<float>(offset));
  board.setChannelGain(channel,
                       static_cast<float>(channel_coefficients[static_cast<std::size_t>(g)].gain.value.get()));
}

void EV370Calibration::applyAllChannels() {
  for (unsigned short c = 0; c < kChannels; ++c) applyChannel(c);
}

void EV370Calibration::onGainChanged(std::size_t channel) {
  IndexedIO<double>& gain = channel_coefficients[channel].gain;
  if (!gain.value.isUnset() && gain.value.get() == 0.0) {
    gain.value.set(1.0);
    return;
  }
  // The coefficient is the tester's channel: the board channels that read
  // its input take it, under whichever mapping is active.
  const std::int32_t input = pin_mapping_.ut_mapping.mapIndex(static_cast<std::uint32_t>(channel));
  if (input < 0) return;
  const std::int32_t reader = pin_mapping_.unmapIndex(static_cast<std::uint32_t>(input));
  if (reader >= 0 && reader < static_cast<std::int32_t>(kChannels)) applyChannel(static_cast<unsigned short>(reader));
}

void EV370Calibration::syncRangeIndex() {
  const unsigned range = adc_range_index.value.get();
  for (ChannelCoefficients& channel : channel_coefficients) channel.gain.setIndex(range);
}

void EV370Calibration::clearRangeGains(unsigned range) {
  for (ChannelCoefficients& channel : channel_coefficients) {
    IndexedIO<double>& gain = channel.gain;
    gain.setIndex(range);
    std::vector<double> elements = gain.value_array.value.get();
    if (range >= elements.size()) continue;
    elements[range] = 1.0;
    if (gain.value_array.value.isUnset() || elements != gain.value_array.value.get())
      gain.value_array.value.set(elements);
  }
}

void EV370Calibration::clearCurrentRangeGains() { clearRangeGains(adc_range_index.value.get()); }

void EV370Calibration::clearAllRangeGains() {
  for (unsigned r = 0; r < kRanges; ++r) clearRangeGains(r);
  // The gains show the selected range again, so that a gain written next
  // lands in its element, not in the last one cleared.
  syncRangeIndex();
}

// ------------------------------------------------------------------ pages

HTML& EV370Calibration::renderCalibration(HTML& element) const {
  auto controls = [&element](const char* legend, const SequenceNode& sequence, const ButtonIO& clear) {
    HTML& row = element.addFieldset("", legend).addRow("gaps align-center justify-between");
    sequence.start_button.renderInputHTML(row).addClass("bp5-inline compact");
    sequence.stop_button.renderInputHTML(row).addClass("bp5-inline compact");
    clear.renderInputHTML(row).addClass("bp5-inline compact");
  };
  controls(" Current Range", current_range_sequence, clear_current_range);
  controls(" All Ranges", all_ranges_sequence, clear_all_range);
  current_range_progress.renderPreviewHTML(element);
  all_ranges_progress.renderPreviewHTML(element);
  HTML& column = element.addSection("", "Gains Data", "prescription").addColumn("gaps");
  column.addClass("scroll");
  column.setAttribute("style", "max-height: 16rem; gap: 2px;");
  for (const ChannelCoefficients& channel : channel_coefficients)
    channel.gain.renderPreviewHTML(column).addClass("bp5-inline compact");
  return element;
}

HTML& EV370Calibration::renderContentHTML(HTML& element) const {
  offset_calibration.renderDetailsHTML(element);
  HTML& section = element.addSection("", "Gains Calibration", "prescription");
  keithley.renderDetailsHTML(section);
  renderCalibration(section);
  addDownloadLink(section.addRow("gaps align-center justify-between"),
                  "bp5-button bp5-minimal bp5-intent-primary margin-x-auto");
  return element;
}
