/*
 * Carries the behaviour shared by boards with DDC112 converters: the settings they declare, the
 * rules that admit a frequency, range or unit, and the timed reset of the front end. The working
 * methods reach the settings through parts_, so attach has to run before them. A changed frequency
 * goes through a value-change handler that refuses, corrects or accepts it; an accepted
 * integration frequency goes to the converter, or waits for the end of a running reset. Gain, zero
 * selection and units are pushed from the board to its channels.
 */
#include "devices/DDC112Board.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/member.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/ADDC112.h"
#include "formats/HTML.h"
#include "std/logging.h"

namespace {

// The offset counts bytes, not words, and block + offset has to be aligned as atomic_ref requires
// for a 32-bit word.
std::atomic_ref<const std::uint32_t> ddc112_board_word(const std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<const std::uint32_t>(*reinterpret_cast<const std::uint32_t*>(block + offset));
}

}  // namespace

DDC112Board::DDC112Board(const VTree& tree) : Component(tree) {}

DDC112Board::~DDC112Board() = default;

void DDC112Board::attach(Parts parts) { parts_.emplace(std::move(parts)); }

// A range setting that range_index rejects counts as index 0, so raw gain, zero selection and
// maximum current still agree on one range.
unsigned DDC112Board::rangeIndex() const {
  std::uint16_t index = 0;
  return ddc112::range_index(parts_->range.value.get(), index) ? index : 0;
}

// ------------------------------------------------------------- settings

namespace {

// A setting that both boards build alike; null leaves the key unset.
struct DDC112BoardSetting {
  const char* name;
  const char* label;
  const char* detail;
  const char* value;
  const char* units;
  bool stored;
  bool readonly;
  bool hidden;
  // Bound to the "protected" policy: the setting changes what a count means.
  bool protect = false;
};

constexpr DDC112BoardSetting kDDC112AdcUnit{"adc_unit", "Sample Units",
                                            "the user selectable unit for data samples to use.", "adc_unit_nA",
                                            nullptr, true, false, false};
constexpr DDC112BoardSetting kDDC112IntegrationFrequency{
    "integration_frequency", "Integration Frequency",
    "The rate of integration cycles and analog to digital conversions. Sets the integration period and ultimately "
    "the full-scale range of input voltage.",
    "1000", "Hz", true, false, false, true};
constexpr DDC112BoardSetting kDDC112ConversionPeriod{"conversion_period", "Conversion Period",
                                                     "The time between sample, as measured by the PRU", nullptr,
                                                     "\u03bcs", false, true, false};
constexpr DDC112BoardSetting kDDC112SampleFrequency{
    "sample_frequency", "Sample Frequency",
    "The rate that samples of data are created by averaging newly converted data.", "10", "Hz", true, false, false};
// Derived as 1e6 / sample frequency, so the default of 10 Hz shows as 100000 microseconds.
constexpr DDC112BoardSetting kDDC112SamplePeriod{
    "sample_period", "Sample Period", "The period that samples of data are created by averaging newly converted data.",
    nullptr, "\u00b5s", false, true, true};
// Not marked for storage; updateAveragingCount derives the value from the integration and sample
// frequencies.
constexpr DDC112BoardSetting kDDC112AveragingCount{"averaging_count", "Averaging Samples", "Number of samples averaging",
                                                   "1", "samples", false, false, false, true};
constexpr DDC112BoardSetting kDDC112MaxCurrent{"max_current", "Max current", "Max current (nA)", nullptr, "nA",
                                               false, true, false};

// A false flag leaves its key absent instead of writing "false", so a setting's tree carries just
// the keys it asks for.
VTree ddc112_board_setting(Vertex* owner, const DDC112BoardSetting& setting) {
  VTree tree = member::tree(owner, setting.name, setting.label, setting.detail);
  if (setting.value) tree.set("value", setting.value);
  if (setting.units) tree.set("units", setting.units);
  if (setting.stored) tree.set("store", "config");
  if (setting.readonly) tree.set("readonly", "true");
  if (setting.hidden) tree.set("hidden", "true");
  if (setting.protect) tree.set("permissions", "protected");
  return tree;
}

}  // namespace

VTree DDC112Board::adcUnitTree(Vertex* owner) { return ddc112_board_setting(owner, kDDC112AdcUnit); }

VTree DDC112Board::integrationFrequencyTree(Vertex* owner) {
  return ddc112_board_setting(owner, kDDC112IntegrationFrequency);
}

VTree DDC112Board::conversionPeriodTree(Vertex* owner) { return ddc112_board_setting(owner, kDDC112ConversionPeriod); }

VTree DDC112Board::sampleFrequencyTree(Vertex* owner) { return ddc112_board_setting(owner, kDDC112SampleFrequency); }

VTree DDC112Board::samplePeriodTree(Vertex* owner) { return ddc112_board_setting(owner, kDDC112SamplePeriod); }

VTree DDC112Board::averagingCountTree(Vertex* owner) { return ddc112_board_setting(owner, kDDC112AveragingCount); }

VTree DDC112Board::maxCurrentTree(Vertex* owner) { return ddc112_board_setting(owner, kDDC112MaxCurrent); }

// ------------------------------------------------------------- start

void DDC112Board::setUpChannels(const char* const* colors) {
  // The colors are indexed without a length, so the array must hold at least one entry for each
  // channel.
  const std::vector<AnalogInIO*>& all = channels();
  for (std::size_t k = 0; k < all.size(); ++k) {
    AnalogInIO& channel = *all[k];
    const std::string label = "Channel " + std::to_string(k + 1);
    channel.label.set(label);
    channel.color.set(colors[k]);
    channel.raw.units.set("pC");
    channel.units.set("pC");
    channel.zero_offset.label.set(label);
    channel.zero_offset.units.set("nA");
    // Collecting a zero switches the whole board to nA, the unit the zero offset is labelled with.
    // The handler keeps a reference to the channel, which must therefore outlive the connection.
    channel.zero_offset.collecting.value.get(EVENT_VALUE_CHANGED).connect([this, &channel] {
      if (channel.zero_offset.collecting.isTrue()) parts_->adc_unit.value.set(std::string("adc_unit_nA"));
    });
  }
}

void DDC112Board::linkCalibrating(DigitalIO& calibrating, DigitalIO& collecting) {
  // The unit follows calibrating: pC while it is on, nA as soon as it goes off. The handlers hold
  // references to both inputs, so these must stay alive as long as the connections.
  calibrating.value.get(EVENT_VALUE_CHANGED).connect([this, &calibrating] {
    parts_->adc_unit.value.set(std::string(calibrating.isTrue() ? "adc_unit_pC" : "adc_unit_nA"));
  });
  // The copy goes one way. Collecting drives calibrating, and through it the unit, while a direct
  // change of calibrating leaves collecting as it is.
  collecting.value.get(EVENT_VALUE_CHANGED).connect([&calibrating, &collecting] {
    calibrating.value.set(collecting.value.get());
  });
}

void DDC112Board::startFrequencies() {
  const Parts& p = parts();
  // Both accepted values are recorded before the handlers are connected, so that the first refused
  // change already has a value to return to. The converter frequency is written directly for the
  // same reason: no handler is there yet to pass it on.
  accepted_integration_frequency_ = p.integration_frequency.value.get();
  accepted_sample_frequency_ = p.sample_frequency.value.get();
  p.converter_frequency.value.set(p.integration_frequency.value.get());
  selectZeroRange(rangeIndex());
  updateMaxCurrent();
  p.integration_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { onIntegrationFrequency(); });
  p.sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { onSampleFrequency(); });
  p.sample_period.value.set(1e6 / p.sample_frequency.value.get());
}

// The acquisition may be null; the channels and the units follow the period all the same. When
// given, it has to outlive the connection, because the handler keeps the bare pointer.
void DDC112Board::followSamplePeriod(TableWindowAcquisition* acquisition) {
  AnalogIO& sample_period = parts_->sample_period;
  if (acquisition) acquisition->sample_period.units.set(sample_period.units.get());
  auto follow = [this, acquisition, &sample_period] {
    const double period = sample_period.value.get();
    if (acquisition) acquisition->sample_period.value.set(static_cast<float>(period));
    for (AnalogInIO* channel : channels()) channel->sample_period.value.set(period);
    // A channel hands its sample period on to its zero offset; the zero's
    // period belongs to the unit rule here.
    applyUnits();
  };
  // The first call applies the present period; without it the channels would wait for the next
  // change.
  follow();
  sample_period.value.get(EVENT_VALUE_CHANGED).connect(follow);
}

// ------------------------------------------------------------- handlers

void DDC112Board::onIntegrationFrequency() {
  const Parts& p = parts();
  const double requested = p.integration_frequency.value.get();
  // Not-a-number has to be caught before the clamp: it compares false with both limits, so clamp
  // would hand it back and it would be stored again. Restoring the last accepted value replaces it
  // with an ordinary number.
  if (std::isnan(requested)) {
    LOG("Error: ", getPath(), " refused integration frequency ", requested);
    p.integration_frequency.value.set(accepted_integration_frequency_);
    return;
  }
  // The upper limit is never below 1, since clamp requires a low bound that does not exceed the
  // high one. With a maximum of 3000, a request of 5000 is stored as 3000 and a request of 0.2 as
  // 1.
  const double maximum = std::max(1.0, p.frequency_maximum.value.get());
  const double f = std::clamp(requested, 1.0, maximum);
  if (f != requested) {
    // The stored value re-enters here.
    p.integration_frequency.value.set(f);
    // That second pass does the remaining work with the corrected value; going on here would apply
    // the change twice.
    return;
  }
  accepted_integration_frequency_ = f;
  // The front-end reset holds the converters at 10 kHz; the new value is the
  // one it puts back.
  if (resetting_.load())
    reset_restore_.store(f);
  else
    p.converter_frequency.value.set(f);
  // Reached only with a value that passed the limits unchanged, and after the converter frequency
  // or the value to restore has been updated.
  integrationFrequencyAccepted(f);
}

void DDC112Board::onSampleFrequency() {
  const Parts& p = parts();
  const double requested = p.sample_frequency.value.get();
  // The answer has three meanings: the requested frequency itself accepts it, another number is
  // stored in its place, and not-a-number refuses it.
  const double f = admitSampleFrequency(requested);
  if (std::isnan(f)) {
    LOG("Error: ", getPath(), " refused sample frequency ", requested);
    p.sample_frequency.value.set(accepted_sample_frequency_);
    return;
  }
  if (f != requested) {
    // The stored value re-enters here.
    p.sample_frequency.value.set(f);
    return;
  }
  accepted_sample_frequency_ = f;
  p.sample_period.value.set(1e6 / f);
}

// A range changes the charge that one code stands for, the zero that applies and the largest
// measurable current, so all three are renewed together.
void DDC112Board::applyRange() {
  applyRawGain();
  selectZeroRange(rangeIndex());
  updateMaxCurrent();
}

void DDC112Board::applyRawGain() {
  // Gain is charge per code. The cast makes the division a floating-point one, so a charge smaller
  // than the full-scale code does not end up as zero.
  setRawGain(double(ddc112::full_scale_charge(rangeIndex())) / ddc112::kFullScaleCode);
}

void DDC112Board::setRawGain(double gain) {
  for (AnalogInIO* channel : channels()) channel->raw_gain.value.set(gain);
}

void DDC112Board::selectZeroRange(unsigned index) {
  for (AnalogInIO* channel : channels()) channel->zero_offset.value_array.setIndex(index);
}

void DDC112Board::updateMaxCurrent() {
  // The frequency times 0.001 is the number of integrations per millisecond, and 1 pC per
  // millisecond is 1 nA. At 2000 Hz a full-scale charge of 100 pC would give 2 * 100 = 200 nA.
  const Parts& p = parts();
  p.max_current.value.set(p.integration_frequency.value.get() * 0.001 * ddc112::full_scale_charge(rangeIndex()));
}

// Sums begun under the old count and packets still waiting for it must not enter an average of the
// new length, so both are dropped. The packets are skipped when there is no inbox.
void DDC112Board::onAveragingCount() {
  resetAverages();
  if (PRUPacketInbox* packets = inbox()) packets->discardPending();
}

void DDC112Board::resetAverages() {
  for (AnalogInIO* channel : channels()) channel->resetAverage();
}

// In nA the scale carries the frequency and the zero's period is 1; in pC the scale is 1 and the
// period carries the frequency. An input that divides its zero by this period thus gets it in the
// shown unit: at 2000 Hz the period is 2, and a zero of 4 nA becomes 2 pC, the charge that 4 nA
// delivers in half a millisecond.
void DDC112Board::applyUnits() {
  const std::string unit = parts_->adc_unit.value.get();
  const double f = parts_->integration_frequency.value.get();
  std::string units;
  double zero_period = 1.0;
  if (unit == "adc_unit_nA") {
    unitScale.store(static_cast<float>(f * 0.001));
    units = "nA";
  } else if (unit == "adc_unit_pC") {
    unitScale.store(1.0f);
    units = "pC";
    zero_period = f * 0.001;
  } else {
    // An unknown unit changes nothing: scale, labels and zero periods stay as the last known unit
    // left them, and unitsApplied is not called.
    return;
  }
  for (AnalogInIO* channel : channels()) {
    channel->lut_units.value.set(units);
    if (channel->units.get() != units) channel->units.set(units);
    channel->zero_offset.sample_period.value.set(zero_period);
  }
  // Called after the last channel is done, so the hook finds scale, units and zero periods in
  // agreement.
  unitsApplied();
}

// ------------------------------------------------------------- front-end reset

void DDC112Board::resetExternalADCInputs() {
  post([this] {
    AnalogIO& converter_frequency = parts_->converter_frequency;
    // Each press takes a new number and its timer carries that number along. After two quick
    // presses numbered 1 and 2, the first timer finds 2 in reset_generation_ and does nothing; the
    // second one ends the reset.
    const std::uint64_t generation = ++reset_generation_;
    // A press during a reset extends it and keeps the value from before it.
    if (!resetting_.exchange(true)) reset_restore_.store(converter_frequency.value.get());
    // Readiness is withdrawn before the frequency changes and given back as the last step of
    // endReset, so it stays off for the whole reset.
    if (PRUPacketInbox* packets = inbox()) packets->clearReady();
    converter_frequency.value.set(kResetFrequency);
    setTimeout(kResetMs, [this, generation] { endReset(generation); });
  });
}

void DDC112Board::endReset(std::uint64_t generation) {
  if (reset_generation_.load() != generation) return;
  PRUPacketInbox* packets = inbox();
  // The conversions of the reset are not samples: they would also push the
  // sample clock ahead by a period each.
  if (packets) packets->discardPending();
  // The averages are cleared as well, since conversions taken during the reset may already have
  // been added to them.
  resetAverages();
  resetting_.store(false);
  // The value is the frequency from before the first press, or a newer one that
  // onIntegrationFrequency accepted and left in reset_restore_ while the reset ran.
  parts_->converter_frequency.value.set(reset_restore_.load());
  if (packets) packets->setReady();
}

// ------------------------------------------------------------- routines

unsigned DDC112Board::updateAveragingCount() {
  const Parts& p = parts();
  // The defaults of 1000 Hz and 10 Hz give 100 conversions for each sample, and 1000 over 300 is
  // cut to 3. The cap below keeps the cast defined for a huge or infinite ratio; not-a-number
  // fails the comparison with zero and yields 0.
  const double ratio = p.integration_frequency.value.get() / p.sample_frequency.value.get();
  // A frequency refused a moment ago may still read as not a number.
  const auto count = ratio > 0.0 ? static_cast<unsigned int>(std::min(ratio, 4294967295.0)) : 0u;
  p.averaging_count.value.set(count);
  return count;
}

void DDC112Board::showPeriodicData(const std::uint8_t* block, std::uint32_t period, std::uint32_t first_code,
                                   std::uint32_t code_stride) {
  // The period word counts steps of 0.005 microseconds, so a word of 200000 is shown as 1000.
  parts_->conversion_period.value.set(ddc112_board_word(block, period).load(std::memory_order_acquire) * 0.005);
  const std::vector<AnalogInIO*>& all = channels();
  for (std::size_t k = 0; k < all.size(); ++k) {
    // Offsets and stride are in bytes: with first_code 8 and a stride of 4, the third channel is
    // read at 16.
    const auto offset = static_cast<std::uint32_t>(first_code + code_stride * k);
    // The word is loaded as unsigned; the cast gives a negative code its sign back, so 0xFFFFFFFF
    // becomes -1.
    const auto code = static_cast<std::int32_t>(ddc112_board_word(block, offset).load(std::memory_order_acquire));
    all[k]->raw.value.setAlways(static_cast<float>(all[k]->codeToValue(code)));
  }
}

// ------------------------------------------------------------- pages

HTML& DDC112Board::addCurrentFigure(HTML& element) {
  // The new figure is returned, not the element passed in, so that the caller can add to the
  // figure itself.
  HTML& figure = element.addChild("figure");
  figure.setAttribute("class", "column grow-1");
  figure.setAttribute("style", "width: inherit; height: 100%;");
  figure.setAttribute("line-settings-area", false);
  figure.setAttribute("bottom-axis-label-visible", true);
  figure.setAttribute("bottom-axis-domain-mode", "fixed_soft");
  figure.setAttribute("bottom-axis-rounded", true);
  figure.setAttribute("bottom-axis-domain-min", 0);
  figure.setAttribute("bottom-axis-domain-max", 10);
  figure.setAttribute("right-axis-label-visible", true);
  figure.setAttribute("right-axis-label-text", "Input Current");
  figure.setAttribute("right-axis-format", ".4g");
  figure.setAttribute("right-axis-domain-mode", "fixed_soft");
  figure.setAttribute("right-axis-padding", 80);
  figure.setAttribute("right-axis-domain-min", -1);
  figure.setAttribute("right-axis-domain-max", 1);
  figure.setAttribute("grid-visible-x", true);
  figure.setAttribute("grid-visible-y", true);
  return figure;
}

HTML& DDC112Board::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps justify-center");
  const std::vector<AnalogInIO*>& all = channels();
  for (std::size_t k = 0; k < all.size(); ++k) {
    HTML& fieldset = column.addColumn("gaps justify-center").addFieldset("", "Channel " + std::to_string(k + 1));
    // The raw reading stands first and the channel's converted value after it, so both can be
    // compared for one channel.
    fieldset.addPreviews(HTML::NodeClasses{{&all[k]->raw, "bp5-inline compact"}, {all[k], "bp5-inline compact"}});
  }
  return element;
}
