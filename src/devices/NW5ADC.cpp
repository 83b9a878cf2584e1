/*
 * Acquires one current channel for an NW5 through its PRU subsystem. A fast routine drains the
 * packet inbox and pushes each value with a time stamp into the channel, which is also given the
 * averaging count; a slow routine reads the latest code and the measured conversion period from
 * shared memory. That period sets the step between time stamps, so the two routines meet in
 * conversion_period_ns_. Range and unit changes both go through reconfigure, which involves the
 * inbox and the channel in the switch.
 */
#include "devices/NW5ADC.h"

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/member.h"
#include "devices/AveragedSampling.h"
#include "devices/CurrentInput.h"
#include "formats/HTML.h"
#include "products/NW5.h"
#include "pru/PRUICSS.h"
#include "pru/PRUPacketInbox.h"
#include "pru/SharedWord.h"
#include "std/xtime.h"

namespace {

constexpr Events kNw5InstallStarted = static_cast<Events>(51);
constexpr Events kNw5InstallEnded = static_cast<Events>(52);

// Each full-scale current times its resistance is the 5 V reference.
constexpr current_input::TIARange kNw5Ranges[NW5ADC::kRanges] = {
    {"0", "0: \u00b1100 nA & 30 kHz BW", "50000000", "30000", "3.5"},
    {"1", "1: \u00b1100 nA & 11 kHz BW", "50000000", "11000", "3.5"},
    {"2", "2: \u00b11 \u00b5A & 50 kHz BW", "5000000", "50000", "3.5"},
    {"3", "3: \u00b11 \u00b5A & 25 kHz BW", "5000000", "25000", "3.5"},
    {"4", "4: \u00b110 \u00b5A & 50 kHz BW", "500000", "50000", "4.5"},
    {"5", "5: \u00b1100 \u00b5A & 50 kHz BW", "50000", "50000", "4.5"},
    {"6", "6: \u00b11 mA & 50 kHz BW", "5000", "50000", "4.5"},
    {"7", "7: \u00b110 mA & 50 kHz BW", "500", "50000", "4.5"},
};

VTree nw5_adc_defaults(const VTree& tree) {
  return VTree()
      .set("label", "NW5ADC")
      .set("detail", "16-Bit, 750 kSPS, Unipolar Bipolar Programmable Input PulSAR ADC")
      .merge(tree);
}

NW5& nw5_adc_owner(Vertex* parent) {
  // Runs in the initializer list, so a wrong parent ends construction before any handler is
  // subscribed.
  auto* product = dynamic_cast<NW5*>(parent);
  // Subsystem, inbox, timer and range lines are all the product's.
  if (!product) throw std::logic_error("NW5ADC: the parent must be an NW5");
  return *product;
}

}  // namespace

NW5ADC::NW5ADC(const VTree& tree)
    : Component(nw5_adc_defaults(tree)),
      owner(nw5_adc_owner(getParent())),
      channels(VTree(this)
                   .set("name", "channels")
                   .set("readonly", "true")
                   .set("units", "nA")
                   .set("fixed_point_enabled/value", "true")
                   .set("voltage_max/value", "5")
                   .set("raw_gain/value", "0.00015259254737998596")
                   .set("lut_enabled/value", "true")
                   .set("zero_offset/units", "nA")
                   .set("zero_offset/label", "Offset Correction")),
      channels1(channels[0]),
      range(current_input::range_tree(this)),
      adc_unit(current_input::unit_tree(this)),
      binary(member::tree(this, "binary", "Binary").set("value", "0").set("readonly", "true")),
      sample_frequency(averaged_sampling::sample_frequency_tree(this)),
      sample_period(averaged_sampling::sample_period_tree(this)),
      averaging_count(member::tree(this, "averaging_count", "Averaging Count")
                          .set("value", "0")
                          .set("store", "config")
                          .set("readonly", "true")),
      conversion_frequency(averaged_sampling::conversion_frequency_tree(
          this, "The rate of integration cycles and analog to digital conversions.")),
      conversion_period(averaged_sampling::conversion_period_tree(this, "\u00b5s")),
      data_acquisition(member::tree(this, "data_acquisition").set("config/row_capacity/value", "1000000")),
      figure_tooltip(member::tree(this, "figure_tooltip").set("x_axis_lines_disabled/value", "false")) {
  current_input::addRangeOptions(range, kNw5Ranges, options_);
  current_input::addFrontends(channels1, kNw5Ranges, frontends_);
  current_input::addUnitOptions(adc_unit, options_);
  data_acquisition.addChannel(channels1);

  // The averaging count is worked out again only on a change here. A new conversion frequency
  // reprograms the timer but leaves the count and the sample period as they are.
  sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updateAveraging(); });
  // The averaging count stays until sample_frequency changes.
  conversion_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updateConversionFrequency(); });
  conversion_period.value.get(EVENT_VALUE_CHANGED).connect([this] { updateConversionPeriod(); });
  // Subscriptions on objects that are not part of this component are collected in foreign_,
  // because those objects can still emit after this one has gone.
  foreign_.push_back(owner.pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { onSharedRAMCleared(); }));
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  // The channel asks this function for the time of its next sample, which is derived from the
  // running clock, the conversion step and the averaging count.
  channels1.setSampleClock([this] {
    return owner.pruss.packet_inbox.nextSampleTime(sample_clock_, conversion_period_ns_.load(std::memory_order_acquire),
                                                   averaging_count.value.get());
  });
}

NW5ADC::~NW5ADC() {
  // Each of these handlers captures this, so they are cut off before the members are destroyed.
  for (const Disconnector& disconnect : foreign_) disconnect();
}

// ------------------------------------------------------------- start

void NW5ADC::onInitialized() {
  channels1.label.set("Primary Dose");
  channels1.color.set("blue");
  binary.color.set("blue");

  PRUPacketInbox& inbox = owner.pruss.packet_inbox;
  // A component that is its own root gets no install handlers.
  if (Vertex* root = getRoot(); root && root != this) {
    // Stops packet intake when the event arrives: the inbox is emptied first and then marked not
    // ready.
    foreign_.push_back(root->get(kNw5InstallStarted).connect([&inbox] {
      inbox.reset();
      inbox.clearReady();
    }));
    // Drops the partial average and the waiting packets, so that no sample mixes values from
    // before and after the install.
    foreign_.push_back(root->get(kNw5InstallEnded).connect([this, &inbox] {
      channels1.resetAverage();
      inbox.discardPending();
    }));
  }
  // The table is brought up to date at each inbox poll, so changed settings reach it without a
  // handler for each.
  foreign_.push_back(inbox.get(PRUPacketInbox::EVENT_POLLED).connect([this] { channels1.refreshLookupTable(); }));
  // The live values are refreshed every 100 ms at priority 5. The packets are drained every 2 ms
  // at priority 80.
  addRoutine(100, [this] { processUnbufferedADCData(); }, 5);
  addRoutine(2, [this] { processPackets(); }, 80);

  // Here and below, a handler is connected and its update is then run once by hand, because the
  // values already present raise no change event.
  adc_unit.value.get(EVENT_VALUE_CHANGED).connect([this] { updateSampleUnits(); });
  updateSampleUnits();
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { updateRange(); });
  updateRange();
  updateConversionFrequency();
  updateConversionPeriod();
  updateAveraging();

  // The channel and the data acquisition hold their own copies of the sample period; each is set
  // once and then follows every change.
  channels1.sample_period.value.set(sample_period.value.get());
  sample_period.value.get(EVENT_VALUE_CHANGED).connect(
      [this] { channels1.sample_period.value.set(sample_period.value.get()); });
  data_acquisition.sample_period.value.set(static_cast<float>(sample_period.value.get()));
  sample_period.value.get(EVENT_VALUE_CHANGED).connect([this] {
    data_acquisition.sample_period.value.set(static_cast<float>(sample_period.value.get()));
  });
  // New channel values drive the recording, so it needs no routine of its own.
  channels1.value.get(EVENT_VALUE_CHANGED).connect([this] { data_acquisition.poll(); });
}

// Puts the lookup table's address back after the shared memory has been cleared. The first time
// the channel fills in the word itself; from then on the known physical address is stored again.
void NW5ADC::onSharedRAMCleared() {
  withDataBlock([this](std::uint8_t* block) {
    auto& address_word = *reinterpret_cast<std::uint32_t*>(block + kTable);
    // The clear wiped the address the channel hands out only once; without
    // it again the new firmware would convert every code to 0.
    if (channels1.lookupTableHandedOut())
      std::atomic_ref<std::uint32_t>(address_word)
          .store(static_cast<std::uint32_t>(channels1.lookupTablePhysical()), std::memory_order_release);
    else
      channels1.lookupTable(address_word);
  });
}

// Calls the function with the start of this converter's data block. While the shared memory is not
// mapped it returns false and the function is not called, so callers simply skip that round.
bool NW5ADC::withDataBlock(const std::function<void(std::uint8_t*)>& function) const {
  std::uint8_t* shared = owner.pruss.shared_ram.load(std::memory_order_acquire);
  if (!shared) return false;
  function(shared + kBlock);
  return true;
}

// ------------------------------------------------------------- settings

void NW5ADC::updateConversionPeriod() {
  // Microseconds become whole nanoseconds: 2.5 gives 2500. A zero, negative or undefined period
  // gives a step of 0, which leaves the clock standing still.
  const double ns = std::trunc(conversion_period.value.get() * 1000.0);
  conversion_period_ns_.store(ns > 0 ? static_cast<std::uint64_t>(ns) : 0, std::memory_order_release);
}

void NW5ADC::updateConversionFrequency() { owner.conversionTimer().setFrequency(conversion_frequency.value.get()); }

void NW5ADC::updateAveraging() {
  const double conversion = conversion_frequency.value.get();
  const double sample = sample_frequency.value.get();
  // A sample frequency above the conversion frequency shows a count of 0.
  const std::uint32_t count = averaged_sampling::conversions_per_sample(conversion, sample);
  averaging_count.value.set(static_cast<unsigned int>(count));
  // Derived from the count and not from the requested sample frequency, since a sample always
  // covers a whole number of conversions.
  sample_period.value.set(averaged_sampling::averaged_sample_period(count, conversion));
}

// The position in kNw5Ranges is also the number put on the range lines, so reordering the table
// would select the wrong hardware range.
unsigned NW5ADC::rangeIndex() const { return current_input::range_index(kNw5Ranges, range.value.get()); }

void NW5ADC::reconfigure(const std::function<void()>& change) {
  current_input::restartAround(owner.pruss.packet_inbox, {&channels1}, change);
}

void NW5ADC::updateRange() {
  reconfigure([this] {
    const unsigned i = rangeIndex();
    // The channel's front end has to follow the range, because both describe the same resistance.
    channels1.frontend.value.set(range.value.get());
    for (unsigned bit = 0; bit < 3; ++bit) owner.rangeLine(bit).setOutput(((i >> bit) & 1u) != 0);
  });
}

void NW5ADC::updateSampleUnits() {
  reconfigure([this] { current_input::apply_units(channels1, adc_unit.getSelectedLabel()); });
}

// ------------------------------------------------------------- routines

void NW5ADC::processPackets() {
  // Zero means that the clock has not started. The first run sets it to the current time; later
  // stamps are counted on from there.
  if (sample_clock_.load(std::memory_order_acquire) == 0) sample_clock_.store(xtime::now_ns(), std::memory_order_release);
  // Read once per run, so a changed count takes effect with the next run and not halfway through
  // the packets.
  const std::uint32_t n = averaging_count.value.get();
  PRUPacketInbox& inbox = owner.pruss.packet_inbox;
  // One word per packet, since there is one channel. It is set ahead of readPackets, which depends
  // on it.
  inbox.packet_size.value.set(static_cast<unsigned short>(1));
  inbox.readPackets([this, n](PackedIO const volatile* packet) {
    const std::uint64_t clock = sample_clock_.load(std::memory_order_relaxed);
    channels1.pushValue(static_cast<std::int32_t>(packet[0]), clock, n);
    // The clock moves on by one conversion period per packet, not by the time of the call. At 2500
    // ns, three packets read in one go are stamped t, t + 2500 and t + 5000.
    sample_clock_.store(clock + conversion_period_ns_.load(std::memory_order_relaxed), std::memory_order_release);
  });
}

void NW5ADC::processUnbufferedADCData() {
  withDataBlock([this](std::uint8_t* block) {
    // Takes the latest code past the inbox, so binary and raw show it without averaging.
    const std::uint16_t code = pru::shared_word<std::uint16_t>(block, kCode).load(std::memory_order_acquire);
    binary.value.set(static_cast<unsigned int>(code));
    channels1.raw.value.setAlways(channels1.codeToValue(code));
    const std::uint32_t cycles = pru::shared_word<std::uint32_t>(block, kPeriod).load(std::memory_order_acquire);
    // One count is worth 0.005 µs, so 500 counts give 2.5 µs. The change handler turns this
    // measured period into the step of the sample clock.
    conversion_period.value.setAlways(static_cast<double>(static_cast<float>(cycles)) * 0.005);
  });
}

// ------------------------------------------------------------- rendering

HTML& NW5ADC::renderPlotArea(HTML& element) const { return element; }

// Shared by the calibrated and the raw plot, which differ in label and source only. A hidden
// source leaves the figure without data.
HTML& NW5ADC::renderFigure(HTML& element, const char* label, const IOBase& source) const {
  current_input::figure(element, "column grow-1", label, "fit", -10.0, 10.0);
  element.setAttribute("style", "width: inherit; height: 100%;");
  if (!source.hidden.get()) source.renderDataSourceHTML(element, true);
  return element;
}

HTML& NW5ADC::renderPlot(HTML& element) const { return renderFigure(element, "Calibrated Inputs", channels1); }

HTML& NW5ADC::renderRawPlot(HTML& element) const { return renderFigure(element, "Raw Voltage (V)", channels1.raw); }

HTML& NW5ADC::renderLinksHTML(HTML& element) const {
  averaged_sampling::render_plot_links(
      element, getPath(), [this](HTML& figure) { renderPlot(figure); }, [this](HTML& figure) { renderRawPlot(figure); });
  return Component::renderLinksHTML(element);
}

HTML& NW5ADC::renderContentHTML(HTML& element) const { return renderSamplingSummary(element); }

// Returns the inner details element and not the one passed in, so a caller can append further
// fields to the same group.
HTML& NW5ADC::renderSamplingSummary(HTML& element) const {
  HTML& details = averaged_sampling::render_sampling_summary(element, sample_frequency);
  averaging_count.renderPreviewHTML(details).addClass("bp5-inline compact");
  conversion_period.renderPreviewHTML(details).addClass("bp5-inline compact");
  binary.renderPreviewHTML(details).addClass("bp5-inline compact");
  return details;
}

// Returns the new section, so that whatever the caller adds lands below the scalar field.
HTML& NW5ADC::renderScaleCorrection(HTML& element) const {
  HTML& section = element.addSection("alignment-bottom", "Scale Correction");
  channels1.scalar.renderPreviewHTML(section).addClass("bp5-inline compact");
  return section;
}
