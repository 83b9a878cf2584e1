/*
 * Calibrates the gains of the channels against an external current source and a networked test
 * fixture, and keeps the coefficients in the ADC in step with the stored values. For a range,
 * queueRange() lines up steps that select one fixture channel after another at 10 % and at 90 % of
 * full scale, put the readings in samples, and let storeGains() turn them into gains. Stored
 * offsets and gains reach the ADC through the value handlers that onInitialized() connects, which
 * call applyCoefficients(). Both sequences build their steps anew when their queue event fires.
 * The fixture is reached through qnet_client, and its read and write methods also update the shown
 * link state.
 */
#include "products/ZEK6Calibration.h"

#include <cmath>
#include <string>

#include "core/member.h"
#include "devices/ZEK6ADC.h"
#include "formats/HTML.h"
#include "products/ZEK6.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

constexpr Events kZek6CalibrationInstallStarted = static_cast<Events>(51);

// The start button asks for confirmation because a run sets the gains of the range to 1.0 before
// it measures, so starting one already changes the calibration.
VTree zek6_calibration_sequence(Vertex* owner, const char* name, const char* label, const char* start_detail) {
  return member::tree(owner, name, label, "Sequence to calibrate.")
      .set("start_button/detail", start_detail)
      .set("start_button/confirm/value", "true")
      .set("start_button/icon", "alignment-horizontal-center");
}

// Confirmation is required here as well, since a press overwrites stored gains at once.
VTree zek6_calibration_clear(Vertex* owner, const char* name, const char* label, const char* detail, const char* color) {
  return member::tree(owner, name, label, detail).set("color", color).set("icon", "reset").set("confirm/value", "true");
}

// Builds the list "100,200,...,6000", 60 nodes in steps of 100. The last node equals the
// frequency_maximum that the constructor gives to the same offset calibration, so the two have to
// be changed together.
std::string zek6_frequency_nodes() {
  std::string nodes;
  for (int f = 100; f <= 6000; f += 100) {
    if (!nodes.empty()) nodes += ",";
    nodes += std::to_string(f);
  }
  return nodes;
}

}  // namespace

// ------------------------------------------------------------------ channel coefficients

ZEK6Calibration::ChannelCoefficients::ChannelCoefficients(const VTree& tree)
    : Node(tree),
      gain(member::tree(this, "gain", "Gain")
               .set("store", "calibration")
               .set("permissions", "develop")
               .set("hidden", "true")) {}

ZEK6Calibration::ChannelCoefficients::~ChannelCoefficients() = default;

// ------------------------------------------------------------------ calibration

ZEK6Calibration::ZEK6Calibration(const VTree& tree, ZEK6& product)
    : CalibrationManager(tree, product),
      product_(product),
      adc_(product.adc),
      qnet_client(member::tree(this, "qnet_client", "Qnet Client").set("hostname/value", kFixtureHost)),
      state_connect(member::tree(this, "state_connect", "Connect").set("readonly", "true")),
      device_path(member::tree(this, "device_path", "Device Path").set("value", "/universal_test")),
      enable_256_channel(member::tree(this, "enable_256_channel", "Enable Output", "Enable 256 channel of Universal Test")
                             .set("value", "false")),
      selected_channel(member::tree(this, "selected_channel", "Select Channel",
                                    "Select channel ouput for Universal Test")
                           .set("value", "1")),
      current_range_progress(
          member::tree(this, "current_range_progress", "Status").set("value", "0").set("readonly", "true")),
      clear_current_range(zek6_calibration_clear(this, "clear_current_range", "Clear Current Range",
                                                 "Reset  offset of all channel in current range.", "orange")),
      all_ranges_progress(
          member::tree(this, "all_ranges_progress", "Status").set("value", "0").set("readonly", "true")),
      clear_all_range(zek6_calibration_clear(this, "clear_all_range", "Clear All Range",
                                             "Reset gain of all channel & all range.", "red")),
      offset_calibration(member::tree(this, "offset_calibration", "Offset Calibration")
                             .set("frequency_maximum/value", "6000")
                             .set("frequency_nodes/value", zek6_frequency_nodes()),
                         adc_.integrators.integration_frequency, adc_.sample_frequency, adc_.integrators.range,
                         adc_.channels),
      channel_coefficients(
          VTree(this).set("name", "channel_coefficients_").set("detail", "Coefficient").set("hidden", "true")),
      current_range_sequence(zek6_calibration_sequence(this, "current_range_sequence", "Current Range",
                                                       "Recalibrates Current Range")),
      all_ranges_sequence(
          zek6_calibration_sequence(this, "all_ranges_sequence", "All Ranges", "Recalibrates All Ranges")) {
  // Row 0 holds the readings at the low current and row 1 those at the high one, with one column
  // per ADC slot counted from 0.
  samples.assign(2, std::vector<double>(kChannels, 0.0));
  // Both clear buttons act on the gains only and leave the background offsets as they are. The
  // range is read at the press, not when the handler is connected.
  clear_current_range.get(EVENT_IO_PRESSED).connect([this] {
    resetRangeGains(offset_calibration.adc_range_index.value.get());
  });
  clear_all_range.get(EVENT_IO_PRESSED).connect([this] { resetAllGains(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

ZEK6Calibration::~ZEK6Calibration() {
  // foreign_ holds the connections made on the root and on the ADC's pin mapping, objects that
  // this node does not own. Their handlers capture this, so they have to be cut before it goes
  // away.
  for (const Disconnector& disconnect : foreign_) disconnect();
}

// Connects the handlers first and then loads and applies the values, so that changes made by the
// loading already pass through them. The gain arrays must be given their full length before
// loadRangeGains() selects an element in them.
void ZEK6Calibration::onInitialized() {
  // 1. An installing firmware restarts the controllers: no file stays open.
  if (Vertex* root = getRoot(); root && root != this)
    foreign_.push_back(root->get(kZek6CalibrationInstallStarted).connect([this] { qnet_client.stop0(); }));
  // 2.
  offset_calibration.collecting.value.get(EVENT_VALUE_CHANGED).connect([this] {
    // The ADC's calibrating flag follows the collecting flag of the offset calibration in both
    // directions, on and off.
    adc_.calibrating.value.set(offset_calibration.collecting.value.get());
  });
  // 3.
  for (std::size_t c = 0; c < kChannels; ++c) {
    offset_calibration.background_offsets[c].value.get(EVENT_VALUE_CHANGED).connect([this, c] { applyCoefficients(c); });
    IndexedIO<double>& gain = channel_coefficients[c].gain;
    // Brings each stored array to one element per range. Gains already present survive the resize,
    // and added ranges start at 0.0, which stands for "no gain yet" and becomes 1.0 once it is
    // shown.
    std::vector<double> elements = gain.value_array.value.get();
    if (elements.size() != kRanges || gain.value_array.value.isUnset()) {
      elements.resize(kRanges, 0.0);
      gain.value_array.value.set(elements);
    }
    // A gain of 0 is never applied from here. It is replaced by 1.0, and that change raises the
    // event again, so the second pass takes the other branch and writes the coefficients.
    gain.value.get(EVENT_VALUE_CHANGED).connect([this, c] {
      IndexedIO<double>& shown = channel_coefficients[c].gain;
      if (shown.value.get() == 0.0)
        shown.value.set(1.0);
      else
        applyCoefficients(c);
    });
    // Numbers each plane from 1: index 0 becomes Channel_X_1 and index kPlaneChannels becomes
    // Channel_Y_1.
    const std::string label = c < kPlaneChannels ? "Channel_X_" + std::to_string(c + 1)
                                                 : "Channel_Y_" + std::to_string(c - kPlaneChannels + 1);
    if (gain.label.isUnset() || gain.label.get() != label) gain.label.set(label);
  }
  // 4.
  offset_calibration.mapping_select = &adc_.pin_mapping_mode;
  // 5.
  offset_calibration.adc_range_index.value.get(EVENT_VALUE_CHANGED).connect([this] { loadRangeGains(); });
  // The handler above reacts to changes only, so the range that is already selected has to be
  // loaded by hand once.
  loadRangeGains();
  // A 0 shown from the start (a new array) was never a change.
  for (ChannelCoefficients& channel : channel_coefficients)
    if (channel.gain.value.get() == 0.0) channel.gain.value.set(1.0);
  // 6.
  foreign_.push_back(
      adc_.pin_mapping_mode.get(PinMappingSelectIO::kMappingChanged).connect([this] { applyAllCoefficients(); }));
  // A change of mapping moves channels to other slots, which makes all the coefficients in the ADC
  // stale. This first call covers the mapping in force at the start.
  applyAllCoefficients();
  // 7.
  qnet_client.hostname.value.get(EVENT_VALUE_CHANGED).connect([this] { post([this] { resyncFixture(); }); });
  // The mirrors: a change made here reaches the fixture.
  enable_256_channel.value.get(EVENT_VALUE_CHANGED).connect([this] {
    // The value is copied before posting, so the task writes what was set at this change even if
    // the node has changed again by the time it runs.
    const bool enable = enable_256_channel.value.get();
    post([this, enable] { writeFixtureEnable(enable); });
  });
  // writeFixtureChannel() sets this same value after a successful write. Without the check for a
  // running sequence, each channel that a run selects would come back here and be written a second
  // time.
  selected_channel.value.get(EVENT_VALUE_CHANGED).connect([this] {
    // A run selects the fixture's channels itself.
    if (gainRunning()) return;
    const unsigned short channel = selected_channel.value.get();
    post([this, channel] { writeFixtureChannel(channel); });
  });
  // 8.
  setupAllSequences();
}

bool ZEK6Calibration::gainRunning() const {
  return current_range_sequence.running() || all_ranges_sequence.running();
}

// ------------------------------------------------------------------ the fixture

std::string ZEK6Calibration::fixturePath(const char* suffix) const {
  // The callers below treat an empty path as a failed access: they skip the client and show the
  // link as down.
  return fixtureFilePath(qnet_client, device_path, suffix);
}

void ZEK6Calibration::setConnectState(bool ok) { showFixtureLink(qnet_client, state_connect, ok, "disconnected"); }

// Serves as a probe of the link. The text that was read is dropped, so the fixture's own state
// does not alter enable_256_channel.
bool ZEK6Calibration::readFixtureEnable() {
  const std::string path = fixturePath("/zek6_enable");
  std::string text;
  const bool ok = !path.empty() && qnet_client.readValueJSON(path, text);
  setConnectState(ok);
  return ok;
}

// The shown value follows only a successful write. After a failure it keeps what it had, and the
// link state tells of the problem.
bool ZEK6Calibration::writeFixtureEnable(bool enable) {
  const std::string path = fixturePath("/zek6_enable");
  const bool ok = !path.empty() && qnet_client.writeValueJSON(path, enable ? "true" : "false");
  setConnectState(ok);
  if (ok) enable_256_channel.value.set(enable);
  return ok;
}

bool ZEK6Calibration::writeFixtureChannel(unsigned short channel) {
  const std::string path = fixturePath("/zek6_channel");
  const bool ok = !path.empty() && qnet_client.writeValueJSON(path, std::to_string(channel));
  setConnectState(ok);
  if (ok) selected_channel.value.set(channel);
  return ok;
}

// The source is a text and needs encoding to be valid JSON, while the boolean and the number in
// the writers above are valid as they are written.
bool ZEK6Calibration::writeFixtureSource(const std::string& source) {
  const std::string path = fixturePath("/source");
  std::string json;
  x2x::to_json(source, json);
  const bool ok = !path.empty() && qnet_client.writeValueJSON(path, json);
  setConnectState(ok);
  return ok;
}

// Closes the files before anything else so that nothing goes to the former host. If the probe
// fails, both writes are left out; if it succeeds, the values held here overwrite those of the
// fixture.
void ZEK6Calibration::resyncFixture() {
  qnet_client.closeFiles();
  if (!readFixtureEnable()) return;
  writeFixtureEnable(enable_256_channel.value.get());
  writeFixtureChannel(selected_channel.value.get());
}

// ------------------------------------------------------------------ coefficients

std::int32_t ZEK6Calibration::slotOfChannel(std::size_t channel) const {
  // Goes from a channel to its input by the default mapping, then from that input to the slot it
  // has in the selected mapping. A result of -1 or another negative number means that the channel
  // has no slot, and callers must check for it before using it as an index.
  const PinMappingSelectIO& mapping = adc_.pin_mapping_mode;
  const std::int32_t input = mapping.default_mapping.mapIndex(static_cast<std::uint32_t>(channel));
  if (input < 0) return -1;
  return mapping.unmapIndex(static_cast<std::uint32_t>(input));
}

std::int32_t ZEK6Calibration::channelOfSlot(std::size_t slot) const {
  // The same route backwards: from the slot to the input by the selected mapping, then to the
  // channel by the default one. storeGains() needs it because readings are ordered by slot but
  // gains are stored by channel.
  const PinMappingSelectIO& mapping = adc_.pin_mapping_mode;
  const std::int32_t input = mapping.mapIndex(static_cast<std::uint32_t>(slot));
  if (input < 0) return -1;
  return mapping.default_mapping.unmapIndex(static_cast<std::uint32_t>(input));
}

// Offsets and gains are kept by channel, while the ADC takes its coefficients by slot, so the
// index has to be translated first. A channel that has no slot in the present mapping is skipped
// silently. The offset goes to coefficient A and the gain to coefficient B, both narrowed to
// float.
void ZEK6Calibration::applyCoefficients(std::size_t channel) {
  if (channel >= kChannels) return;
  const std::int32_t mapped = slotOfChannel(channel);
  if (mapped < 0 || mapped >= static_cast<std::int32_t>(kChannels)) return;
  const auto index = static_cast<std::uint32_t>(mapped);
  adc_.setCoefficientA(index, static_cast<float>(offset_calibration.background_offsets[channel].value.get()));
  adc_.setCoefficientB(index, static_cast<float>(channel_coefficients[channel].gain.value.get()));
}

void ZEK6Calibration::applyAllCoefficients() {
  for (std::size_t c = 0; c < kChannels; ++c) applyCoefficients(c);
}

// Moves each gain to the element of the selected range. Where that changes the shown value, the
// handler from onInitialized() passes it on to the ADC.
void ZEK6Calibration::loadRangeGains() {
  const unsigned range = offset_calibration.adc_range_index.value.get();
  for (ChannelCoefficients& channel : channel_coefficients) channel.gain.setIndex(range);
}

// Sets one range to 1.0 in every channel's array. As a side effect the gains are left pointing at
// that range, so a caller that resets another range than the present one has to call
// loadRangeGains() afterwards.
void ZEK6Calibration::resetRangeGains(unsigned range) {
  for (ChannelCoefficients& channel : channel_coefficients) {
    IndexedIO<double>& gain = channel.gain;
    gain.setIndex(range);
    std::vector<double> elements = gain.value_array.value.get();
    // Skips an array too short to hold the range, and avoids a needless write where the gain is
    // 1.0 already.
    if (range >= elements.size() || elements[range] == 1.0) continue;
    elements[range] = 1.0;
    gain.value_array.value.set(elements);
  }
}

void ZEK6Calibration::resetAllGains() {
  for (unsigned r = 0; r < kRanges; ++r) resetRangeGains(r);
  // The gains show the present range again, not the last one reset.
  loadRangeGains();
}

std::pair<double, double> ZEK6Calibration::rangeCurrents(unsigned range) const {
  // Full scale is the charge per integration times the integrations per second. With f in Hz and
  // the charge in pC, the product is in pA and the factor 0.001 makes it nA. For example, 1000 Hz
  // and a charge of 100 give 100 nA, so the pair is 10 and 90. A range past the table uses its
  // last entry.
  const double f = adc_.integrators.integration_frequency.value.get();
  const double full_scale = f * 0.001 * kFullScaleCharge[range < kRanges ? range : kRanges - 1];
  return {full_scale * 0.1, full_scale * 0.9};
}

bool ZEK6Calibration::prepareGainCalibration() {
  adc_.calibrating.value.set(offset_calibration.collecting.value.get());
  // Measures at the highest integration frequency and at the sample rate of channel_pace.
  // finishGainRun() puts the sample rate back to 10.0 but does not touch the integration
  // frequency.
  adc_.integrators.integration_frequency.value.set(adc_.integrators.frequency_maximum.value.get());
  adc_.sample_frequency.value.set(channel_pace.sample_frequency);
  offset_calibration.measured_input.sample_count.value.set(2u);
  // Clears the readings of an earlier range, so that none of them can enter this one's gains.
  samples.assign(2, std::vector<double>(kChannels, 0.0));
  // The source is selected only once the output is enabled. False from either write makes the
  // preparation step report a failure.
  if (!writeFixtureEnable(true)) return false;
  return writeFixtureSource("external");
}

// ------------------------------------------------------------------ runs

void ZEK6Calibration::keepGains(CalibrationRun& run) {
  // Hands over the whole arrays and not just the shown elements, because a run over all ranges
  // changes several elements of each. It has to come before the steps that reset the gains.
  for (ChannelCoefficients& channel : channel_coefficients) run.keep(channel.gain.value_array.value);
}

void ZEK6Calibration::finishGainRun() { adc_.sample_frequency.value.set(10.0); }

// Checks all the gains before storing the first, so an unusable channel leaves the stored gains
// untouched. Returns an empty text on success and otherwise the list of unusable channels for the
// failure message.
std::string ZEK6Calibration::storeGains(double low_nA, double high_nA) {
  std::array<double, kChannels> gains{};
  std::string unusable;
  int named = 0;
  for (std::size_t i = 0; i < kChannels; ++i) {
    // The mean of expected over measured current at the two levels. With 10 and 90 nA expected and
    // readings of 8 and 100, the ratios are 1.25 and 0.9 and the gain is 1.075. A reading of 0
    // gives a result that is not finite, which the next check catches.
    const double gain = (low_nA / samples[0][i] + high_nA / samples[1][i]) * 0.5;
    gains[i] = gain;
    if (std::isfinite(gain) && gain > 0.0) continue;
    // Names the first 8 channels and only counts the others: with 11 unusable ones the text ends
    // in "and 3 more".
    if (named < 8) unusable += (named ? ", " : "") + std::to_string(i + 1);
    ++named;
  }
  if (named > 0)
    return "the gains of the channels " + unusable + (named > 8 ? " and " + std::to_string(named - 8) + " more" : "") +
           " (a reading of 0 or of the wrong sign)";
  for (std::size_t i = 0; i < kChannels; ++i) {
    // i is a slot here, so its gain goes to the channel that the selected mapping puts there. The
    // value lands in the element of the range that the gains currently point at.
    const std::int32_t m = channelOfSlot(i);
    if (m < 0 || m >= static_cast<std::int32_t>(kChannels)) continue;
    channel_coefficients[static_cast<std::size_t>(m)].gain.value.set(gains[i]);
  }
  return {};
}

// Only queues the steps; they run after this function has returned, which is why they capture the
// currents, names and pointers by value. The objects behind run and progress must therefore
// outlive the sequence's steps. Both pointers may be null: without progress nothing is shown, and
// without run a failure passes 1 to next(), the same as a success.
void ZEK6Calibration::queueRange(unsigned range, SequenceNode& sequence, CalibrationRun* run, ProgressIO* progress) {
  const std::pair<double, double> currents = rangeCurrents(range);
  const double low = currents.first;
  const double high = currents.second;
  auto failed = [run](const std::string& what) { return run ? run->fail(what) : 1; };
  // 1
  sequence.emplaceBackTask([this, failed](Sequence::Continuation next) {
    // Probes the fixture before any setting or gain is changed, so an unreachable one ends a run
    // with the calibration intact.
    if (readFixtureEnable()) {
      next(1);
      return;
    }
    next(failed("the universal test fixture '" + qnet_client.hostname.value.get() + "'"));
  });
  // 2
  sequence.emplaceBackTask([this, progress, failed](Sequence::Continuation next) {
    if (progress) progress->value.set(0.0);
    // The mapping is switched before the gains are reset and measured, since it decides which slot
    // each coefficient and reading belongs to.
    adc_.pin_mapping_mode.value.set("ut_mapping");
    const bool prepared = prepareGainCalibration();
    // With the gains at 1.0 the readings are free of the former gain, so the ratio in storeGains()
    // is the complete new gain and not a correction to the old one.
    resetRangeGains(offset_calibration.adc_range_index.value.get());
    next(prepared ? 1 : failed("the preparation of the universal test fixture"));
  });
  // 3, 4
  queueKeithleySourceCurrent(sequence);
  const ChannelPace pace = channel_pace;
  for (int level = 0; level < 2; ++level) {
    const double current = level == 0 ? low : high;
    // The currents are in nA and the source wants amperes, so 10 nA is passed as 1e-8. The
    // channels are measured only after this wait, once per level.
    queueKeithleySourceToleranceWait(sequence, current * 1e-9, 0.01);
    const char* percent = level == 0 ? "10 %" : "90 %";
    // The fixture counts channels from 1, while samples and adc_.channels count from 0, hence the
    // i - 1 further down.
    for (unsigned short i = 1; i <= kChannels; ++i) {
      const std::string name = "channel " + std::to_string(i) + " at " + percent;
      // 5 to 10
      sequence.emplaceBackTask([this, i, name, failed](Sequence::Continuation next) {
        next(writeFixtureChannel(i) ? 1 : failed("the fixture's selection of " + name));
      });
      sequence.addWait(pace.settle_ms);
      sequence.emplaceBackTask([this] {
        ZeroIO& measured = offset_calibration.measured_input;
        // The start is taken from the board's sample clock and not from the host's, so the timeout
        // counts time in which the board really sampled.
        measurement_start_ns_.store(adc_.sampleTime.load(std::memory_order_acquire));
        // Up before the await that follows looks at it.
        measured.collecting.value.set(true);
        measured.startMeasurement();
      });
      // Done, or out of time on the board's clock, or a board that has
      // stopped delivering.
      auto over = doneOrStalled(
          [this] {
            // Times are in nanoseconds, so a timeout of 500 ms would be 500,000,000. A start of 0
            // means that no sample had come in yet and rules out this timeout, leaving the stall
            // check and the bound of the await. Testing now > start keeps the unsigned subtraction
            // from wrapping to a huge value.
            const std::uint64_t start = measurement_start_ns_.load();
            const std::uint64_t now = adc_.sampleTime.load(std::memory_order_acquire);
            return !offset_calibration.measured_input.collecting.value.get() ||
                   (start != 0 && now > start && now - start >= std::uint64_t(kMeasurementTimeoutMs) * 1000000u);
          },
          [this] { return adc_.sampleTime.load(std::memory_order_acquire); });
      if (run)
        run->addAwait(std::move(over), kMeasurementBoundMs, pace.await_period_ms, "the measurement of " + name);
      else
        sequence.addAwait(std::move(over), kMeasurementBoundMs, pace.await_period_ms);
      sequence.emplaceBackTask([this, level, i, name, run, failed](Sequence::Continuation next) {
        // The await also ends on a timeout or a stall, so its end does not prove that there is a
        // result. A flag that is still up means the measurement never finished, and the channel
        // would still hold an old value.
        if (run && offset_calibration.measured_input.collecting.value.get()) {
          next(run->fail("the measurement of " + name));
          return;
        }
        const double sample = static_cast<double>(adc_.channels[i - 1].value.get());
        samples[level][i - 1] = sample;
        // No gain can come of a reading of 0, whatever the other level reads:
        // the run need not measure the rest to fail.
        if (sample == 0.0 || !std::isfinite(sample)) {
          next(failed("the reading of " + name + " (no current: a channel that the fixture does not reach)"));
          return;
        }
        next(1);
      });
      sequence.emplaceBackTask([progress, level, i] {
        // Counts 256 steps per level: the first channel at 90 % gives 257 / 513, about 0.5. The
        // highest value with 256 channels is 512 / 513, which leaves the last part for storing the
        // gains.
        if (progress) progress->value.set(static_cast<double>(level * 256 + i) / 513.0);
      });
    }
  }
  // The last step of the range.
  sequence.emplaceBackTask([this, low, high, progress, failed](Sequence::Continuation next) {
    const std::string unusable = storeGains(low, high);
    if (!unusable.empty()) {
      next(failed(unusable));
      return;
    }
    if (progress) progress->value.set(513.0 / 513.0);
    // Ends the range at the normal sample rate even when no run is there to do it. In a run over
    // all ranges, the next preparation raises it again.
    adc_.sample_frequency.value.set(10.0);
    next(1);
  });
}

void ZEK6Calibration::queueRangeSequence(unsigned char range, SequenceNode& sequence) {
  // The order matters: the run exists first, the gains are handed to it before any step can change
  // them, and finishRun() comes after the last step of the range.
  CalibrationRun& run = beginRun(sequence);
  keepGains(run);
  queueRange(range, sequence, &run, &current_range_progress);
  finishRun(sequence, [this] { finishGainRun(); });
}

void ZEK6Calibration::queueAllRangesSequence(SequenceNode& sequence) {
  CalibrationRun& run = beginRun(sequence);
  keepGains(run);
  sequence.emplaceBackTask([this] { all_ranges_progress.value.set(0.0); });
  SelectIO& range = adc_.integrators.range;
  const std::vector<ButtonIO*> options = OffsetCalibration::sortedOptions(range);
  std::size_t count = 0;
  for (ButtonIO* option : options)
    if (!option->hidden.get()) ++count;
  std::size_t n = 0;
  // r is the position among all the sorted options, hidden ones included, because it serves as the
  // range index. n counts the visible ones only. With three options and the second hidden, r takes
  // 0 and 2 while n takes 1 and 2, so the progress goes to 0.5 and then 1.0.
  for (std::size_t r = 0; r < options.size(); ++r) {
    if (options[r]->hidden.get()) continue;
    ++n;
    const std::string name = options[r]->getName();
    // The range is switched by a step and not while queueing, since the preparation step that
    // follows resets the gains of whichever range is selected when it runs.
    sequence.emplaceBackTask([&range, name] { range.value.set(name); });
    sequence.addWait(1000);
    queueRange(static_cast<unsigned>(r), sequence, &run, &current_range_progress);
    sequence.emplaceBackTask([this, n, count] {
      all_ranges_progress.value.set(static_cast<double>(n) / static_cast<double>(count));
    });
  }
  finishRun(sequence, [this] { finishGainRun(); });
}

void ZEK6Calibration::setupAllSequences() {
  // Connected to the queue event so that the steps are built for each start, with the range that
  // is selected at that moment.
  current_range_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] {
    queueRangeSequence(static_cast<unsigned char>(offset_calibration.adc_range_index.value.get()),
                       current_range_sequence);
  });
  all_ranges_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] {
    queueAllRangesSequence(all_ranges_sequence);
  });
}

// ------------------------------------------------------------------ pages

HTML& ZEK6Calibration::renderFixturePanel(HTML& element) const {
  HTML& details = element.addChild("details");
  details.setAttribute("open", true);
  HTML& summary = details.addChild("summary");
  summary.addClass("row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("series-configuration");
  summary.addLabel("bp5-label grow-1", "Universal Test Device");
  // Sits in the summary, so the link state stays visible when the panel is folded.
  state_connect.renderInputHTML(summary).addClass("x-compact");
  details.addPreviews(HTML::NodeClasses{{&qnet_client.hostname, "bp5-inline"},
                                        {&enable_256_channel, "bp5-inline"},
                                        {&selected_channel, "bp5-inline"}});
  return element;
}

HTML& ZEK6Calibration::renderCalibration(HTML& element) const {
  // Draws one row of start, stop and clear buttons, so both kinds of run look the same.
  auto controls = [&element](const char* legend, const SequenceNode& sequence, const ButtonIO& clear) {
    HTML& row = element.addFieldset("", legend).addRow("gaps align-center justify-between");
    sequence.start_button.renderInputHTML(row).addClass("bp5-inline bp5-small compact");
    sequence.stop_button.renderInputHTML(row).addClass("bp5-inline bp5-small compact");
    clear.renderInputHTML(row).addClass("bp5-inline bp5-small compact");
  };
  controls(" Current Range", current_range_sequence, clear_current_range);
  controls(" All Ranges", all_ranges_sequence, clear_all_range);
  current_range_progress.renderPreviewHTML(element);
  all_ranges_progress.renderPreviewHTML(element);
  auto gains = [this, &element](const char* label, std::size_t first) {
    HTML& column = element.addSection("", label, "prescription").addColumn("gaps scroll");
    column.setAttribute("style", "max-height: 16rem; gap: 2px;");
    // Covers one plane: the X gains start at index 0 and the Y gains at kPlaneChannels, matching
    // the labels given in onInitialized().
    for (std::size_t c = first; c < first + kPlaneChannels; ++c)
      channel_coefficients[c].gain.renderPreviewHTML(column).addClass("bp5-inline compact");
  };
  gains("Gains X Data", 0);
  gains("Gains Y Data", kPlaneChannels);
  return element;
}

HTML& ZEK6Calibration::renderContentHTML(HTML& element) const {
  offset_calibration.renderDetailsHTML(element);
  HTML& section = element.addSection("", "Gains Calibration", "prescription");
  keithley.renderDetailsHTML(section);
  renderFixturePanel(section);
  renderCalibration(section);
  addDownloadLink(section.addRow("gaps align-center justify-between"),
                  "bp5-button bp5-minimal bp5-intent-primary margin-x-auto");
  return element;
}
