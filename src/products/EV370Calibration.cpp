/*
 * Finds a gain for every channel and range with a current source and a networked test fixture, and
 * keeps the board's gains and leakages in step with the stored coefficients. A run saves the
 * range's gains, sets them to 1.0, measures each channel at 10 % and 90 % of the maximum current
 * and stores the mean ratio of applied to measured current. A gain's change handler passes it on
 * to the board through applyChannel. Gains are indexed by tester channel and offsets by factory
 * channel, and the pin mappings tie both to board channels. The range index picks the array
 * element that a gain reads and writes, so it has to be right before a gain is set.
 */
#include "products/EV370Calibration.h"

#include <cmath>
#include <string>

#include "core/member.h"
#include "devices/EV370ADC.h"
#include "formats/HTML.h"
#include "products/EV370Micro.h"
#include "std/logging.h"
#include "std/unit_table.h"
#include "std/x2x.h"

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

// Gives "100,200,...,2000", twenty entries. The counter is an integer, so the last step lands on
// 2000 exactly.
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
  // Row 0 holds the readings at 10 % and row 1 those at 90 %, in nA, by tester channel from 0.
  readings.assign(2, std::vector<double>(kChannels, 0.0));
  clear_current_range.get(EVENT_IO_PRESSED).connect([this] { clearCurrentRangeGains(); });
  clear_all_range.get(EVENT_IO_PRESSED).connect([this] { clearAllRangeGains(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { initialise(); });
  setupAllSequences();
}

EV370Calibration::~EV370Calibration() {
  // Only connections on nodes outside this object are listed: the root, the pin mapping and the
  // sample units.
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
    // Brings a stored array to one element per range: a short one is padded with 0.0, a long one
    // is cut.
    elements.resize(kRanges, 0.0);
    // Written only when something differs, so that a start with complete data changes nothing.
    if (elements != stored || gain.value_array.value.isUnset()) gain.value_array.value.set(elements);
    gain.value.get(EVENT_VALUE_CHANGED).connect([this, c] { onGainChanged(c); });
    // Zero stands for a range with no gain yet, and 1.0 is the neutral value. This mends the
    // selected element only; onGainChanged treats a zero met later in the same way.
    if (!gain.value.isUnset() && gain.value.get() == 0.0) gain.value.set(1.0);
    const std::string label = "Channel_" + std::to_string(c + 1);
    if (gain.label.isUnset() || gain.label.get() != label) gain.label.set(label);
  }
  // 3.
  adc_range_index.value.get(EVENT_VALUE_CHANGED).connect([this] { syncRangeIndex(); });
  // Points the gains at the current range now, as the handler above reacts only to later changes.
  syncRangeIndex();
  // 4.
  foreign_.push_back(pin_mapping_.get(PinMappingSelectIO::kMappingChanged).connect([this] { applyAllChannels(); }));
  // The mapping decides which coefficients a board channel takes and the units decide the scale of
  // its leakage, so a change of either means applying every channel again.
  foreign_.push_back(sample_units_.value.get(EVENT_VALUE_CHANGED).connect([this] { applyAllChannels(); }));
  // 5.
  applyAllChannels();
  // 6.
  ev370_test_client.hostname.value.get(EVENT_VALUE_CHANGED).connect([this] { post([this] { reconnect(); }); });
  // The mirrors: a change made here goes to the fixture.
  enable_128_channel.value.get(EVENT_VALUE_CHANGED).connect([this] {
    // Read now and captured by value: the posted task runs later, when the setting may have
    // changed again.
    const bool on = enable_128_channel.value.get();
    post([this, on] { writeEnable(on); });
  });
  selected_channel.value.get(EVENT_VALUE_CHANGED).connect([this] {
    // A gain run alone selects the fixture's channel while it runs.
    if (gainRunning()) return;
    const unsigned short n = selected_channel.value.get();
    post([this, n] { writeChannel(n); });
  });
}

// ------------------------------------------------------------------ the fixture

std::string EV370Calibration::fixturePath(const char* suffix) const {
  return fixtureFilePath(ev370_test_client, device_path, suffix);
}

// Every access to the fixture below reports its outcome here, so the state shown is that of the
// latest access.
void EV370Calibration::setConnected(bool ok) { showFixtureLink(ev370_test_client, state_connect, ok, "not connected"); }

bool EV370Calibration::checkConnection() {
  const std::string path = fixturePath("/zek6_enable");
  std::string text;
  // The value read is not used; a successful read is the proof that the fixture answers. An empty
  // path counts as not connected, here and in the writers below.
  const bool ok = !path.empty() && ev370_test_client.readValueJSON(path, text);
  setConnected(ok);
  return ok;
}

bool EV370Calibration::writeSource(const std::string& text) {
  const std::string path = fixturePath("/source");
  std::string json;
  // A string needs its JSON quotes, so external is sent as "external". The numbers and booleans of
  // the other writers are valid JSON as plain text.
  x2x::to_json(text, json);
  const bool ok = !path.empty() && ev370_test_client.writeValueJSON(path, json);
  setConnected(ok);
  return ok;
}

bool EV370Calibration::writeChannel(unsigned short n) {
  const std::string path = fixturePath("/zek6_channel");
  const bool ok = !path.empty() && ev370_test_client.writeValueJSON(path, std::to_string(n));
  setConnected(ok);
  // The local value follows only a write that succeeded, so after a failure it does not claim the
  // new channel. During a gain run the handler of selected_channel returns at once, and this set
  // does not post a second write.
  if (ok) selected_channel.value.set(n);
  return ok;
}

bool EV370Calibration::writeEnable(bool on) {
  const std::string path = fixturePath("/zek6_enable");
  const bool ok = !path.empty() && ev370_test_client.writeValueJSON(path, on ? "true" : "false");
  setConnected(ok);
  if (ok) enable_128_channel.value.set(on);
  return ok;
}

void EV370Calibration::reconnect() {
  // Open files belong to the previous host, so they are closed before the new one is tried. If it
  // answers, the settings shown here are sent to it; if not, nothing is written.
  ev370_test_client.closeFiles();
  if (!checkConnection()) return;
  writeEnable(enable_128_channel.value.get());
  writeChannel(selected_channel.value.get());
}

bool EV370Calibration::prepareRangeCalibration() {
  integration_frequency_.value.set(2000.0);
  sample_frequency_.value.set(channel_pace.sample_frequency);
  measured_input.sample_count.value.set(2u);
  readings.resize(2);
  for (std::vector<double>& row : readings) row.resize(kChannels, 0.0);
  // Both writes are made, as the fixture's controller takes each on its own.
  const bool enabled = writeEnable(true);
  const bool external = writeSource("external");
  // Under this mapping the inputs line up with the tester's channel numbers, which is how
  // storeGains files the readings.
  pin_mapping_.value.set(std::string("ut_mapping"));
  // Readings have to come in nA, because rangeLevels gives the applied currents in nA and
  // storeGains divides one by the other.
  sample_units_.value.set(std::string("na"));
  return enabled && external;
}

// ------------------------------------------------------------------ gain sequences

bool EV370Calibration::gainRunning() const {
  // Covers both sequences, since either one drives the fixture's channel selection.
  return current_range_sequence.running() || all_ranges_sequence.running();
}

std::pair<double, double> EV370Calibration::rangeLevels() const {
  const AnalogIO& maximum = adc().maximum_current;
  const std::string units = maximum.units.get();
  const double value = maximum.value.get();
  const double m = units.empty() || units == "nA" ? value : unit_table::convert(units, "nA", value);
  // In nA whatever unit the board reports: a maximum of 1000 nA gives 100 and 900.
  return {0.1 * m, 0.9 * m};
}

void EV370Calibration::storeGains(double low_nA, double high_nA) {
  for (std::size_t i = 0; i < kChannels; ++i) {
    // The mean of the two ratios of applied to measured current. With 100 nA read as 98 and 900 nA
    // read as 891, this is 0.5 * (1.0204 + 1.0101) = 1.0153. Both rows must be full of finite
    // values above zero, which the check in queueRange ensures before this runs.
    const double gain = 0.5 * (low_nA / readings[0][i] + high_nA / readings[1][i]);
    // Goes into the element of the range the gain now points at. The set raises the change that
    // sends the gain on to the board.
    channel_coefficients[i].gain.value.set(gain);
  }
}

void EV370Calibration::keepRangeGains() {
  const unsigned range = adc_range_index.value.get();
  // A channel whose array is too short for this range is remembered as 1.0.
  std::vector<double> kept(kChannels, 1.0);
  for (std::size_t i = 0; i < kChannels; ++i) {
    const std::vector<double> elements = channel_coefficients[i].gain.value_array.value.get();
    if (range < elements.size()) kept[i] = elements[range];
  }
  // Taken only once the values are gathered, so no gain is read under the lock. The three fields
  // change together, and putBackRangeGains never sees a range number with another range's gains.
  std::lock_guard<std::mutex> lock(kept_mutex_);
  kept_range_ = range;
  kept_gains_ = std::move(kept);
  range_pending_ = true;
}

void EV370Calibration::rangeCompleted() {
  std::lock_guard<std::mutex> lock(kept_mutex_);
  // From here on an end of the run leaves the new gains in place.
  range_pending_ = false;
}

void EV370Calibration::putBackRangeGains() {
  unsigned range = 0;
  std::vector<double> kept;
  {
    std::lock_guard<std::mutex> lock(kept_mutex_);
    // Nothing is pending if the range was completed or never begun, so this can be called at the
    // end of a successful run too. Clearing the flag makes a second call do nothing.
    if (!range_pending_) return;
    range_pending_ = false;
    range = kept_range_;
    // Copied so that the writes below happen without the lock, as each can set off change
    // handlers.
    kept = kept_gains_;
  }
  for (std::size_t i = 0; i < kChannels && i < kept.size(); ++i) {
    IndexedIO<double>& gain = channel_coefficients[i].gain;
    std::vector<double> elements = gain.value_array.value.get();
    if (range >= elements.size() || elements[range] == kept[i]) continue;
    // Written by the remembered range number, not through the selected element, so the right gains
    // return even if another range has been selected since.
    elements[range] = kept[i];
    gain.value_array.value.set(elements);
  }
}

void EV370Calibration::queueRange(SequenceNode& node, CalibrationRun& run) {
  // The tasks run after this function has returned, so the two levels live in shared storage that
  // the tasks keep alive. The node and the run are captured by reference and must outlast the
  // queue.
  auto levels = std::make_shared<Levels>();
  // 1. A fixture that does not answer ends the sequence before anything changed.
  node.emplaceBackTask([this, &node](Sequence::Continuation next) {
    if (checkConnection()) {
      next(1);
      return;
    }
    node.stop();
  });
  // 2.
  node.emplaceBackTask([this, &run](Sequence::Continuation next) {
    current_range_progress.value.set(0.0);
    // The old gains are saved before anything overwrites them. From this point a failure or a stop
    // can bring them back through putBackRangeGains.
    keepRangeGains();
    const bool prepared = prepareRangeCalibration();
    // The gains are 1.0 while measuring, so the readings are uncorrected and the new gain replaces
    // the old one. Otherwise each run would compute a correction on top of the last.
    clearCurrentRangeGains();
    next(prepared ? 1 : run.fail("the preparation of the universal test fixture"));
  });
  // 3.
  queueKeithleySourceCurrent(node);
  // Copied while the queue is built, so a later change of the pace does not alter waits already
  // queued in this range.
  const ChannelPace pace = channel_pace;
  for (int row = 0; row < 2; ++row) {
    const char* percent = row == 0 ? "10 %" : "90 %";
    // 4, 6. The maximum current of the range and frequency now in force.
    if (row == 0)
      queueKeithleySourceToleranceWait(
          node,
          [this, levels] {
            // Worked out when the task runs, not when it is queued, because the range and
            // frequency are set by earlier tasks. The second pass reuses the stored high level, so
            // both points come from the same maximum.
            const auto [low, high] = rangeLevels();
            levels->low = low;
            levels->high = high;
            // From nA to A: 100 nA is passed on as 1e-7.
            return low * 1e-9;
          },
          0.01, "at 10 % of the maximum current");
    else
      queueKeithleySourceToleranceWait(
          node, [levels] { return levels->high * 1e-9; }, 0.01, "at 90 % of the maximum current");
    // 5, 7.
    for (unsigned short n = 1; n <= kChannels; ++n) {
      const std::string name = "channel " + std::to_string(n) + " at " + percent;
      node.emplaceBackTask([this, &run, n, name](Sequence::Continuation next) {
        next(writeChannel(n) ? 1 : run.fail("the fixture's selection of " + name));
      });
      // Time for the input to follow the fixture's switch before the first sample is taken.
      node.addWait(pace.settle_ms);
      node.emplaceBackTask([this] {
        // Up before the await that follows looks at it.
        measured_input.collecting.value.set(true);
        measured_input.startMeasurement();
      });
      // Done, or out of the input's sample time, which moves only as its
      // samples arrive, or a board that has stopped delivering.
      run.addAwait(doneOrStalled(
                       [this] {
                         // Ends when collecting drops or when the samples span the time limit. One
                         // millisecond is 1000000 ns, and the widening to 64 bits comes before the
                         // multiplication, as a 32-bit product would overflow beyond 4294 ms.
                         return !measured_input.collecting.value.get() ||
                                measured_input.sampledSpanNs() >= std::uint64_t(kMeasurementTimeoutMs) * 1000000u;
                       },
                       [this] { return adc().sampleClock(); }),
                   kMeasurementBoundMs, pace.await_period_ms, "the measurement of " + name);
      node.emplaceBackTask([this, &run, row, n, name](Sequence::Continuation next) {
        // The wait also ends on its time limit, so its end alone does not prove a full
        // measurement. A run still collecting, or one with too few samples, fails here before its
        // reading is used.
        if (measured_input.collecting.value.get() || measured_input.sampleCount() < measured_input.sampleLimit()) {
          next(run.fail("the measurement of " + name));
          return;
        }
        // Channels count from 1 on the fixture and from 0 in the arrays.
        const double reading = static_cast<double>(inputs_[n - 1u].value.get());
        // No gain can come of it: the run need not measure the rest to fail.
        if (!std::isfinite(reading) || reading <= 0.0) {
          std::string text;
          x2x::to_string(reading, text);
          next(run.fail("the reading of " + name + " (" + text + " nA)"));
          return;
        }
        readings[static_cast<std::size_t>(row)][n - 1u] = reading;
        // The second pass goes on where the first stopped: its channel 1 counts as kChannels + 1.
        // The progress therefore rises steadily over both passes, and the last task sets it to
        // full.
        const unsigned done = static_cast<unsigned>(row) * kChannels + n;
        current_range_progress.value.set(static_cast<double>(static_cast<float>(done) / static_cast<float>(257u)));
        next(1);
      });
    }
  }
  // 8.
  node.emplaceBackTask([this, levels] {
    // Stored before the range is marked complete. If the order were reversed, an end between the
    // two steps would leave the range at 1.0 with nothing to put the old gains back.
    storeGains(levels->low, levels->high);
    rangeCompleted();
    current_range_progress.value.set(static_cast<double>(257.0f / 257.0f));
    sample_frequency_.value.set(10.0);
  });
}

void EV370Calibration::queueRangeSequence(SequenceNode& node) {
  CalibrationRun& run = beginRun(node);
  // The measurement is shared with the offset calibration, so the run is given charge of stopping
  // it when it ends.
  run.stopOnEnd(measured_input);
  queueRange(node, run);
  // Restores the saved gains if the range did not reach its last task, and does nothing if it did.
  finishRun(node, [this] { putBackRangeGains(); });
}

void EV370Calibration::queueAllRangesSequence(SequenceNode& node) {
  CalibrationRun& run = beginRun(node);
  run.stopOnEnd(measured_input);
  node.emplaceBackTask([this] { all_ranges_progress.value.set(0.0); });
  std::vector<std::string> visible;
  // The list is fixed while the queue is built: hidden ranges are left out, and one shown later is
  // not added to this run. With no visible range the loop below queues nothing.
  for (ButtonIO* option : OffsetCalibration::sortedOptions(range_))
    if (!option->hidden.get()) visible.push_back(option->getName());
  const auto count = static_cast<unsigned>(visible.size());
  for (unsigned k = 1; k <= count; ++k) {
    const std::string name = visible[k - 1];
    // A task of its own ahead of the range's tasks, since those read the range index and the
    // maximum current when they run.
    node.emplaceBackTask([this, name] { range_.value.set(name); });
    // One second for the new range to take hold before it is used.
    node.addWait(1000);
    queueRange(node, run);
    node.emplaceBackTask([this, k, count] {
      // Moves once per finished range: the third of eight gives 0.375.
      all_ranges_progress.value.set(static_cast<double>(static_cast<float>(k) / static_cast<float>(count)));
    });
  }
  // Only the range in progress is put back. Ranges completed earlier in the run keep their new
  // gains.
  finishRun(node, [this] { putBackRangeGains(); });
}

void EV370Calibration::setupAllSequences() {
  current_range_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] {
    // The queue is filled when the sequence asks for it, so a run uses the ranges and pace in
    // force at that moment.
    queueRangeSequence(current_range_sequence);
  });
  all_ranges_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] {
    queueAllRangesSequence(all_ranges_sequence);
  });
}

// ------------------------------------------------------------------ coefficients

void EV370Calibration::applyChannel(unsigned short channel) {
  if (channel >= kChannels) return;
  // The input that board channel `channel` reads, and the factory channel
  // and the tester channel that read it in their own mappings.
  const std::int32_t input = pin_mapping_.mapIndex(channel);
  // A negative index means that the active mapping gives this channel no input.
  if (input < 0) return;
  const auto b = static_cast<std::uint32_t>(input);
  // One input has a different channel number in each mapping. The offset is looked up by the
  // factory number and the gain by the tester's number, so both follow the input when the active
  // mapping changes.
  const std::int32_t o = pin_mapping_.default_mapping.unmapIndex(b);
  const std::int32_t g = pin_mapping_.ut_mapping.unmapIndex(b);
  // Without a valid number in both mappings nothing is written, and the board keeps its previous
  // leakage and gain for this channel.
  if (o < 0 || o >= static_cast<std::int32_t>(kChannels) || g < 0 || g >= static_cast<std::int32_t>(kChannels))
    return;
  double scale = 1.0;
  // Offsets are charges in pC per integration. Times the integrations per second they become pA,
  // and then the selected unit. At 2000 Hz and in nA the scale is 0.001 * 2000 = 2, so 0.5 pC
  // becomes 1 nA. In pC the offset is used as it is.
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
    // Setting 1.0 raises this event again, and that second call does the push, hence the return.
    gain.value.set(1.0);
    return;
  }
  // The coefficient is the tester's channel: the board channels that read
  // its input take it, under whichever mapping is active.
  const std::int32_t input = pin_mapping_.ut_mapping.mapIndex(static_cast<std::uint32_t>(channel));
  if (input < 0) return;
  const std::int32_t reader = pin_mapping_.unmapIndex(static_cast<std::uint32_t>(input));
  // If no board channel reads this input under the active mapping, there is nothing to push now. A
  // change of mapping applies every channel and picks the gain up then.
  if (reader >= 0 && reader < static_cast<std::int32_t>(kChannels)) applyChannel(static_cast<unsigned short>(reader));
}

void EV370Calibration::syncRangeIndex() {
  const unsigned range = adc_range_index.value.get();
  for (ChannelCoefficients& channel : channel_coefficients) channel.gain.setIndex(range);
}

void EV370Calibration::clearRangeGains(unsigned range) {
  for (ChannelCoefficients& channel : channel_coefficients) {
    IndexedIO<double>& gain = channel.gain;
    // Leaves the gain pointing at the range being cleared. A caller that clears a range other than
    // the selected one has to call syncRangeIndex afterwards.
    gain.setIndex(range);
    std::vector<double> elements = gain.value_array.value.get();
    if (range >= elements.size()) continue;
    elements[range] = 1.0;
    // An array already at 1.0 for this range is not written again, which spares a needless change
    // event.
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
    // Both the start and the stop button are shown at all times, beside the clear button for the
    // same scope.
    sequence.start_button.renderInputHTML(row).addClass("bp5-inline compact");
    sequence.stop_button.renderInputHTML(row).addClass("bp5-inline compact");
    clear.renderInputHTML(row).addClass("bp5-inline compact");
  };
  controls(" Current Range", current_range_sequence, clear_current_range);
  controls(" All Ranges", all_ranges_sequence, clear_all_range);
  current_range_progress.renderPreviewHTML(element);
  all_ranges_progress.renderPreviewHTML(element);
  HTML& column = element.addSection("", "Gains Data", "prescription").addColumn("gaps");
  // One line per channel makes a long list, so it scrolls in a box of limited height.
  column.addClass("scroll");
  column.setAttribute("style", "max-height: 16rem; gap: 2px;");
  for (const ChannelCoefficients& channel : channel_coefficients)
    channel.gain.renderPreviewHTML(column).addClass("bp5-inline compact");
  return element;
}

HTML& EV370Calibration::renderTestDevice(HTML& element) const {
  HTML& details = element.addChild("details");
  details.setAttribute("open", true);
  HTML& summary = details.addChild("summary");
  summary.setAttribute("class", "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("series-configuration");
  summary.addLabel("bp5-label grow-1", "Universal Test Device");
  state_connect.renderFieldAttributes(summary.addChild("x-state-tag")).addClass("x-compact");
  // These three fields are live: a change to the host reconnects, and a change to the other two is
  // sent to the fixture.
  details.addPreviews(HTML::NodeClasses{{&ev370_test_client.hostname, "bp5-inline"},
                                        {&enable_128_channel, "bp5-inline"},
                                        {&selected_channel, "bp5-inline"}});
  return element;
}

HTML& EV370Calibration::renderContentHTML(HTML& element) const {
  offset_calibration.renderDetailsHTML(element);
  HTML& section = element.addSection("", "Gains Calibration", "prescription");
  keithley.renderDetailsHTML(section);
  renderTestDevice(section);
  renderCalibration(section);
  addDownloadLink(section.addRow("gaps align-center justify-between"),
                  "bp5-button bp5-minimal bp5-intent-primary margin-x-auto");
  return element;
}
