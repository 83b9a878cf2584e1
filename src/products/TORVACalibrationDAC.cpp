/*
 * Calibrates the DC offsets of the parent's strip outputs against currents read back from a
 * networked readout. Queuing the sequence probes the connection, clears old results and adds a
 * wait, a measuring pass and a step that queues another round while strips stay uncalibrated and
 * retries are left. A pass turns a strip's reading into an error in DAC codes and moves the offset
 * until that error rounds to 0. A reset can arrive while a pass waits on the network, so both
 * change the strips under strip_mutex_, and a pass gives up once clears_ has moved.
 */
#include "products/TORVACalibrationDAC.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/TORVA.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

VTree torva_calibration_dac_defaults(const VTree& tree) { return VTree().set("label", "TORVA Calibration").merge(tree); }

}  // namespace

TORVACalibrationDAC::TORVACalibrationDAC(const VTree& tree)
    : Component(torva_calibration_dac_defaults(tree)),
      qnet_client(member::tree(this, "qnet_client", "Qnet Client").set("hostname/value", kReadoutHost)),
      device_path(member::tree(this, "device_path", "Device Path").set("value", "/ey730")),
      offset_sequence(member::tree(this, "offset_sequence", nullptr, "Sequence to calibrate.")
                          .set("start_button/detail", "Recalibrates all DC offset voltages")
                          .set("start_button/confirm/value", "true")
                          .set("start_button/color", "blue")
                          .set("start_button/icon", "alignment-horizontal-center")
                          .set("reset_button/confirm/value", "true")
                          .set("stop_button/color", "red")),
      integration_frequency(member::tree(this, "integration_frequency", "Integration Frequency",
                                         "The rate of integration cycles and analog to digital conversions. Sets the "
                                         "integration period and ultimately the full-scale range of input voltage.")
                                .set("value", "2000")
                                .set("units", "Hz")
                                .set("store", "config")),
      state_connect(member::tree(this, "state_connect", "Connect").set("readonly", "true")),
      calibrated_channel(VTree(this)
                             .set("name", "calibrated_channel")
                             .set("label", "Calibrated Channel")
                             .set("value", "false")
                             .set("hidden", "true")),
      calibrated_channels_count(
          member::tree(this, "calibrated_channels_count", "Calibrated Channels Count").set("value", "0")),
      max_retries(member::tree(this, "max_retries", "Max Retries", "Limit number of retries")
                      .set("value", "10")
                      .set("store", "config")),
      parent_(getParent()) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

// The callback on the parent's plane selector captures this object, so it has to be cut before the
// members it uses are gone.
TORVACalibrationDAC::~TORVACalibrationDAC() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

TORVA* TORVACalibrationDAC::product() const {
  auto* product = dynamic_cast<TORVA*>(parent_);
  // The message appears once per object: exchange() runs only after a failed cast and returns true
  // from the second failure on. Callers must cope with null.
  if (!product && !misplaced_logged_.exchange(true))
    LOG("Error: ", getPath(), " recalibrates nothing: its parent is no ion-chamber simulator");
  return product;
}

void TORVACalibrationDAC::onInitialized() {
  offset_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] {
    // The probe comes first, so a failed connection leaves the earlier offsets and flags as they
    // were and adds no steps to the sequence.
    if (!checkConnection()) return;
    prepareCalibration();
    queueOffsetSequence(offset_sequence);
  });
  offset_sequence.get(static_cast<Events>(EVENT_SEQUENCE_RESET)).connect([this] { resetCalibration(); });
  offset_sequence.get(static_cast<Events>(EVENT_SEQUENCE_STOPPED)).connect([this] {
    if (TORVA* torva = product()) torva->analog_out.manual_beam_voltage.value.set(0.0);
  });
  // The remote channel paths change with the plane.
  if (TORVA* torva = product())
    foreign_.push_back(torva->ey730_strip.get(EVENT_VALUE_CHANGED).connect([this] { qnet_client.closeFiles(); }));
  integration_frequency.get(EVENT_VALUE_CHANGED).connect([this] { limitFrequency(); });
}

// Runs as a listener on the field it corrects. Its own set() brings it back in with a value
// already in range, which ends the recursion. NaN is tested by name because both range comparisons
// are false for it; it becomes kMaxFrequency.
void TORVACalibrationDAC::limitFrequency() {
  const double value = integration_frequency.value.get();
  double limited = value;
  if (std::isnan(value) || value > kMaxFrequency)
    limited = kMaxFrequency;
  else if (value < kMinFrequency)
    limited = kMinFrequency;
  // Comparing NaN to itself would set it again and again.
  if (std::isnan(value) || limited != value) integration_frequency.value.set(limited);
}

// Uses a read of the first channel as the probe and looks only at whether it succeeded, not at the
// text. A failure also closes the client's files, and the outcome is shown in state_connect.
bool TORVACalibrationDAC::checkConnection() {
  std::string text;
  const bool ok = qnet_client.readValueJSON(device_path.value.get() + "/adc/channel_1", text);
  if (!ok) qnet_client.closeFiles();
  state_connect.value.set(std::string(ok ? "connected" : "not connected"));
  state_connect.color.set(std::string(ok ? "green" : "red"));
  return ok;
}

void TORVACalibrationDAC::prepareCalibration() {
  resetCalibration();
  if (TORVA* torva = product()) {
    // The pass counts the whole reading as offset error, so the beam voltage is taken from the
    // manual source and held at 0 before anything is measured.
    torva->analog_out.beam_voltage_source.value.set(std::string(torva->analog_out.manual_mode.getName()));
    torva->analog_out.manual_beam_voltage.value.set(0.0);
  }
  const std::string base = device_path.value.get();
  std::string frequency;
  x2x::to_json(integration_frequency.value.get(), frequency);
  // The readout keeps these frequencies afterwards; a failed write is logged
  // by the client and the run goes on.
  qnet_client.writeValueJSON(base + "/adc/integration_frequency", frequency);
  qnet_client.writeValueJSON(base + "/adc/sample_frequency", "2");
  for (DigitalIO& calibrated : calibrated_channel) calibrated.value.set(false);
  calibrated_channels_count.value.set(static_cast<unsigned char>(0));
  // Counting starts again at 0 here, before the first round is queued; retryOrFinish() is what
  // raises it between rounds.
  retry_.store(0);
}

// One round is a settling wait, a pass and a decision. The wait comes first so that offsets
// written by the previous pass can take effect before they are measured again.
void TORVACalibrationDAC::queueOffsetSequence(Sequence& sequence) {
  sequence.addWait(kSettleMs);
  sequence.emplaceBackTask(std::function<void()>([this] { calibrationPass(); }));
  sequence.emplaceBackTask(std::function<void()>([this] { retryOrFinish(); }));
}

// Strip numbers k start at 1. Plane "x" uses channel k and plane "y" channel k + kStrips, so strip
// 3 in "y" reads channel 3 + kStrips. With no plane set the result is the bare device path.
std::string TORVACalibrationDAC::channelPath(unsigned k) const {
  std::string plane;
  if (const TORVA* torva = product(); torva && !torva->ey730_strip.value.isUnset())
    plane = torva->ey730_strip.value.get();
  std::string path = device_path.value.get();
  if (plane == "x") path += "/adc/channel_" + std::to_string(k);
  if (plane == "y") path += "/adc/channel_" + std::to_string(k + kStrips);
  return path;
}

// NaN stands for "not measured", and calibrationPass() then makes no correction from the reading.
double TORVACalibrationDAC::readChannel(unsigned k) {
  std::string text;
  if (!qnet_client.readValueJSON(channelPath(k), text)) return std::numeric_limits<double>::quiet_NaN();
  // With exceptions turned off, malformed text parses to a discarded value, for which is_number()
  // is false, so it takes the same path as a non-numeric reply.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_number()) {
    LOG("Error: ", getPath(), " strip ", k, " not measured: its readout channel holds no number");
    return std::numeric_limits<double>::quiet_NaN();
  }
  return value.get<double>();
}

void TORVACalibrationDAC::calibrationPass() {
  TORVA* torva = product();
  if (!torva) return;
  const std::uint64_t run = clears_.load();
  // retry_ is 0 in the first pass and rises by one per round, so a max_retries of 2 allows three
  // passes, with retry_ at 0, 1 and 2.
  const bool last = retry_.load() == max_retries.value.get();
  for (unsigned k = 1; k <= kStrips; ++k) {
    DigitalIO& calibrated = calibrated_channel[k - 1];
    if (calibrated.isTrue()) continue;
    if (clears_.load() != run || !offset_sequence.running()) return;
    const double x = readChannel(k);
    // The lock is taken after the network read, so a reset need not wait for the readout. The
    // check above is repeated under it because a reset may have run during the read.
    std::lock_guard<std::mutex> lock(strip_mutex_);
    // A stop during the read has cleared the calibration: nothing more of this pass.
    if (clears_.load() != run || !offset_sequence.running()) return;
    IO<std::int32_t>& offset = torva->analog_out.strips[k - 1].offset;
    if (!std::isnan(x)) {
      // The error is in whole DAC codes. A reading smaller than half a code rounds to 0 and counts
      // as calibrated.
      const double e = std::round(torva->analog_out.strip_resistance.value.get() * kCodesPerNanoampOhm * x);
      if (e != 0) {
        const std::int32_t t = offset.value.get();
        // From an offset of 0 the full error is taken off at once; after that the offset moves one
        // code per pass. An error of 12 gives -12, and if the next reading still shows an error of
        // 2, the offset becomes -13.
        if (t == 0)
          offset.value.set(static_cast<std::int32_t>(-e));
        else
          offset.value.set(e > 0 ? t - 1 : t + 1);
      } else {
        calibrated.value.set(true);
        calibrated_channels_count.value.set(static_cast<unsigned char>(calibrated_channels_count.value.get() + 1));
      }
    }
    if (last) offset.value.set(0);
  }
}

// Runs as the last step of a round and appends the next round to the same sequence, so rounds are
// added one at a time. Once all strips are calibrated or the retries are used up nothing is
// appended.
void TORVACalibrationDAC::retryOrFinish() {
  if (calibrated_channels_count.value.get() >= kStrips) return;
  if (max_retries.value.get() > retry_.load()) {
    retry_.fetch_add(1);
    queueOffsetSequence(offset_sequence);
  }
}

void TORVACalibrationDAC::resetCalibration() {
  std::lock_guard<std::mutex> lock(strip_mutex_);
  // Raised under the lock, so a pass that was reading meanwhile finds a different count when it
  // gets the lock and leaves the zeroed offsets alone.
  clears_.fetch_add(1);
  if (TORVA* torva = product())
    for (TORVAAnalogChannel& strip : torva->analog_out.strips) strip.offset.value.set(0);
  for (DigitalIO& calibrated : calibrated_channel) calibrated.value.set(false);
  calibrated_channels_count.value.set(static_cast<unsigned char>(0));
  retry_.store(0);
}

HTML& TORVACalibrationDAC::renderDeviceHTML(HTML& element) const {
  HTML& details = element.addChild("details");
  details.setAttribute("open", true);
  HTML& summary = details.addChild("summary");
  summary.addClass("row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("series-configuration");
  summary.addLabel("bp5-label grow-1", "EY730 Device");
  state_connect.renderInputHTML(summary).addClass("x-compact");
  details.addPreviews(HTML::NodeClasses{{&qnet_client.hostname, "bp5-inline"}, {&integration_frequency, "bp5-inline"}});
  if (const TORVA* torva = product()) details.addPreviews(HTML::NodeClasses{{&torva->ey730_strip, "bp5-inline"}});
  return element;
}

// The calibration flags belong to this component and are shown for every channel; the strip fields
// belong to the parent and appear only when there is one. Labels count from 1, array indices from
// 0.
HTML& TORVACalibrationDAC::renderDacTableHTML(HTML& element) const {
  renderDeviceHTML(element);
  HTML& buttons = element.addRow("gaps align-center justify-between");
  for (const ButtonIO* button : {&offset_sequence.start_button, &offset_sequence.stop_button, &offset_sequence.reset_button})
    button->renderInputHTML(buttons).addClass("bp5-fill");
  HTML& column = element.addSection("", "Data", "prescription").addColumn("gaps");
  column.addClass("scroll");
  column.setAttribute("style", "max-height: 20rem;");
  const TORVA* torva = product();
  for (std::size_t n = 1; n <= kStrips; ++n) {
    HTML& row = column.addFieldset("", "DAC Channel " + std::to_string(n)).addRow("gaps align-center justify-between");
    const char* const compact = "bp5-inline compact";
    if (torva) {
      const TORVAAnalogChannel& strip = torva->analog_out.strips[n - 1];
      row.addPreviews(HTML::NodeClasses{{&strip.binary, compact},
                                        {&strip.offset, compact},
                                        {&strip.offset_register, compact},
                                        {&calibrated_channel[n - 1], compact}});
    } else {
      row.addPreviews(HTML::NodeClasses{{&calibrated_channel[n - 1], compact}});
    }
  }
  return element;
}
