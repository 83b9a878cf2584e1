/*
 * Acquires two current channels on a ZEK6 board through PRU shared memory. attach hands over the
 * lookup tables and the packet buffer once the registers are mapped, and onInitialized applies the
 * settings and starts the routines. processPackets stamps and pushes both channels from each
 * packet, while updateLive refreshes the unaveraged values. A conversion frequency has to pass
 * onConversionFrequency before the timer, the clock step and the sample period use it. Range
 * changes are made with the inbox and both channels involved, since the two share one packet
 * stream.
 */
#include "devices/NW6Mezzanine.h"

#include <atomic>
#include <charconv>
#include <string>

#include "core/member.h"
#include "devices/AM335X.h"
#include "devices/CurrentInput.h"
#include "formats/HTML.h"
#include "products/ZEK6.h"
#include "pru/PRUICSS.h"
#include "std/logging.h"
#include "std/x2x.h"
#include "std/xtime.h"

namespace {


constexpr Events kNw6InstallEnded = static_cast<Events>(52);

// Each full-scale current times its resistance is 12.288 V, half the span.
constexpr current_input::TIARange kNw6Ranges[NW6Mezzanine::kRanges] = {
    {"0", "1\u00b5A", "10000000", "5000"},
    {"1", "10\u00b5A", "1000000", "50000"},
    {"2", "100uA", "100000", "50000"},
    {"3", "1mA", "10000", "50000"},
};

// The range lines, bit 0 then bit 1, of each channel: (bank, line).
struct Nw6Line {
  int bank;
  unsigned line;
};
constexpr Nw6Line kNw6RangeLines[NW6Mezzanine::kChannels][2] = {{{1, 12}, {0, 26}}, {{0, 27}, {1, 17}}};
// This array and the two below are indexed by channel number, so their entries have to stay in the
// same order.
constexpr std::uint32_t kNw6CodeOffsets[NW6Mezzanine::kChannels] = {NW6Mezzanine::kCode1, NW6Mezzanine::kCode2};
constexpr const char* kNw6Labels[NW6Mezzanine::kChannels] = {"Primary Dose", "Secondary Dose"};
constexpr const char* kNw6Colors[NW6Mezzanine::kChannels] = {"blue", "red"};

VTree nw6_defaults(const VTree& tree) {
  return VTree()
      .set("label", "NW6 ADC")
      .set("detail", "18-Bit, 2-Channel, ADC with integrated analog front-end.")
      .merge(tree);
}

VTree nw6_range_tree(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail)
      .set("value", "1")
      .set("store", "config")
      .set("permissions", "protected");
}

template <typename T>
std::atomic_ref<T> nw6_word(std::uint8_t* block, std::uint32_t offset) {
  // A view of one shared word and not a copy. The offset must be aligned for T and the block must
  // not be null.
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

std::vector<ZeroIO*> nw6_zeros(IOArray<ADS981AnalogInIO, NW6Mezzanine::kChannels>& channels) {
  // The pointers lead into the channel array, so it must be constructed before the members that
  // take this list and must outlive them.
  return {&channels[0].zero_offset, &channels[1].zero_offset};
}

std::vector<IntegratorIO*> nw6_integrators(IOArray<ADS981AnalogInIO, NW6Mezzanine::kChannels>& channels) {
  return {&channels[0].integrator, &channels[1].integrator};
}

// The whole text as a decimal number, or nothing.
bool nw6_parse_range(const std::string& text, unsigned& value) {
  const char* end = text.data() + text.size();
  // from_chars stops at the first character it can't use and still reports success, hence the
  // check that it reached the end: "2x" is refused. "-1" fails too, because the target is
  // unsigned.
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && at == end;
}

}  // namespace

NW6Mezzanine::NW6Mezzanine(const VTree& tree, ZEK6& owner)
    : Component(nw6_defaults(tree)),
      board(owner),
      channels(VTree(this)
                   .set("name", "channel_")
                   .set("units", "nA")
                   .set("lut_enabled/value", "true")
                   .set("fixed_point_enabled/value", "true")
                   .set("overrange/hidden", "false")
                   .set("readonly", "true")),
      channel_1(channels[0]),
      channel_2(channels[1]),
      range_1(nw6_range_tree(this, "range_1", "Primary Dose Range",
                             "Selects between 4 different current ranges for the primary dose channel.")),
      range_2(nw6_range_tree(this, "range_2", "Secondary Dose Range",
                             "Selects between 4 different current ranges for the secondary dose channel.")),
      adc_unit(member::tree(this, "adc_unit", "Dose Channel Units", "The user definable units used by the dose channels.")
                   .set("value", "na")
                   .set("store", "config")
                   .set("permissions", "protected")),
      averaging_count(member::tree(this, "averaging_count", "Averaging Count")
                          .set("value", "100")
                          .set("store", "config")
                          .set("permissions", "protected")),
      conversion_frequency(member::tree(this, "conversion_frequency", "Conversion Frequency")
                               .set("value", "100000")
                               .set("units", "Hz")
                               .set("permissions", "protected")),
      conversion_period(member::tree(this, "conversion_period", "Conversion Period",
                                     "The time between sample, as measured by the PRU")
                            .set("units", "\u00b5s")
                            .set("readonly", "true")),
      sample_period(member::tree(this, "sample_period", "Sample Period",
                                 "The period that samples of data are created by averaging newly converted data.")
                        .set("units", "s")
                        .set("permissions", "protected")),
      packet_inbox(member::tree(this, "packet_inbox", "Packet Inbox")
                       .set("address_offset/value", "5220")
                       .set("buffer_size/value", "11164")),
      offset_correction(member::tree(this, "offset_correction", "Dose Offset Correction").set("permissions", "prescription"),
                        nw6_zeros(channels)),
      data_acquisition(
          member::tree(this, "data_acquisition", "Data Acquisition").set("config/row_capacity/value", "1000000")),
      integrator(member::tree(this, "integrator", "Integrator")
                     .set("measurement_duration/store", "config")
                     .set("measurement_duration/permissions", "protected"),
                 nw6_integrators(channels)),
      figure_tooltip(member::tree(this, "figure_tooltip").set("x_axis_lines_disabled/value", "false")),
      calibration(VTree(&owner).set("name", "calibration").set("label", "High Current Calibration"), *this) {
  // Names, colours and front ends are set channel by channel, and the order of addChannel fixes
  // the order of the recorded columns.
  for (unsigned k = 0; k < kChannels; ++k) {
    channels[k].label.set(kNw6Labels[k]);
    channels[k].color.set(kNw6Colors[k]);
    current_input::addFrontends(channels[k], kNw6Ranges, frontends_);
    data_acquisition.addChannel(channels[k]);
  }
  current_input::addRangeOptions(range_1, kNw6Ranges, options_);
  current_input::addRangeOptions(range_2, kNw6Ranges, options_);
  current_input::addUnitOptions(adc_unit, options_);

  // The shared memory can't be filled before the registers are mapped, so attach waits for this
  // event.
  foreign_.push_back(owner.pruss.get(RegisterComponent::EVENT_REGISTERS_MAPPED).connect([this] { attach(); }));
  // The timer takes its frequency once it reports ready. If the field holds no positive value at
  // that moment, the last accepted frequency is used.
  foreign_.push_back(owner.timer_7.get(TimerModule::EVENT_READY).connect([this] {
    const double frequency = conversion_frequency.value.get();
    board.timer_7.setFrequency(frequency > 0.0 ? frequency : accepted_frequency_.load(std::memory_order_acquire));
  }));
  conversion_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { onConversionFrequency(); });
  // Subscribed ahead of the selects' own correction, so that a value naming
  // no range reaches the handler (and is refused) before the select puts its
  // first option in; live from initialisation on.
  range_1.value.get(EVENT_VALUE_CHANGED).connect([this] {
    if (ranges_live_.load(std::memory_order_acquire)) updateRange(0);
  });
  range_2.value.get(EVENT_VALUE_CHANGED).connect([this] {
    if (ranges_live_.load(std::memory_order_acquire)) updateRange(1);
  });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  for (ADS981AnalogInIO& channel : channels)
    channel.setSampleClock([this] {
      // The step is signed, and a negative one would turn into a huge unsigned number, so anything
      // not above 0 is passed as 0.
      const std::int64_t step = step_ns_.load(std::memory_order_acquire);
      return packet_inbox.nextSampleTime(next_packet_ns_, step > 0 ? static_cast<std::uint64_t>(step) : 0,
                                         averaging_count.value.get());
    });
}

NW6Mezzanine::~NW6Mezzanine() {
  // The handlers collected here sit on the PRU subsystem, a timer and the root, and they capture
  // this.
  for (const Disconnector& disconnect : foreign_) disconnect();
}

// ------------------------------------------------------------- start

std::uint8_t* NW6Mezzanine::block() const {
  // Gives null when the parent is no AM335X or the memory is not mapped yet, so every caller has
  // to check the result.
  auto* parent = dynamic_cast<AM335X*>(const_cast<Vertex*>(getParent()));
  std::uint8_t* shared = parent ? parent->pruss.shared_ram.load(std::memory_order_acquire) : nullptr;
  return shared ? shared + kBlock : nullptr;
}

GPIOModule::Channel& NW6Mezzanine::rangeLine(unsigned channel, unsigned bit) const {
  const Nw6Line& line = kNw6RangeLines[channel][bit];
  GPIOModule& bank = line.bank == 0 ? board.gpio_0 : board.gpio_1;
  return bank[line.line];
}

// The order matters: table addresses first, then the inbox memory, then a reset, and the ready
// mark last. Marked ready any earlier, the inbox could be filled before the tables and the buffer
// are in place.
void NW6Mezzanine::attach() {
  std::uint8_t* shared = block();
  if (!shared) return;
  channel_1.lookupTable(*reinterpret_cast<std::uint32_t*>(shared + kTable1));
  channel_2.lookupTable(*reinterpret_cast<std::uint32_t*>(shared + kTable2));
  packet_inbox.allocateSRAMMemory(reinterpret_cast<PRUPacketBufferControl*>(shared + kInbox));
  packet_inbox.reset();
  packet_inbox.setReady();
}

void NW6Mezzanine::onInitialized() {
  // Values gathered before the install ended are thrown away, so they can't enter the first new
  // average.
  if (Vertex* root = getRoot(); root && root != this)
    foreign_.push_back(root->get(kNw6InstallEnded).connect([this] { clearAcquisition(); }));

  for (ADS981AnalogInIO& channel : channels) {
    channel.lut_units.value.set(std::string("nA"));
    channel.zero_offset.units.set("nA");
    channel.integrator.units.set("C");
  }
  // Both tables are brought up to date at each inbox poll.
  packet_inbox.get(PRUPacketInbox::EVENT_POLLED).connect([this] {
    for (ADS981AnalogInIO& channel : channels) channel.refreshLookupTable();
  });

  const double frequency = conversion_frequency.value.get();
  // The step is the conversion time in whole nanoseconds: 100000 Hz gives 10000.
  if (frequency > 0.0) step_ns_.store(static_cast<std::int64_t>(1e9 / frequency), std::memory_order_release);
  // Emitted by hand although nothing changed, so that the starting value takes the same path as a
  // later one: it is checked, accepted and sent to the timer.
  conversion_frequency.value.get(EVENT_VALUE_CHANGED).emit();

  averaging_count.value.get(EVENT_VALUE_CHANGED).connect([this] { updateSamplePeriod(); });
  updateSamplePeriod();

  data_acquisition.sample_period.units.set(sample_period.units.get());
  // Copies the sample period to both channels and to the data acquisition, which each keep their
  // own. It runs once now and then on every change.
  auto follow = [this] {
    const double period = sample_period.value.get();
    for (ADS981AnalogInIO& channel : channels) channel.sample_period.value.set(period);
    data_acquisition.sample_period.value.set(static_cast<float>(period));
  };
  follow();
  sample_period.value.get(EVENT_VALUE_CHANGED).connect(follow);

  // The first channel alone triggers the recording, because both channels are pushed from the same
  // packets with the same count.
  channel_1.value.get(EVENT_VALUE_CHANGED).connect([this] { data_acquisition.poll(); });
  // The live values are refreshed every 50 ms at priority 5, the packets are drained every 5 ms at
  // priority 50.
  addRoutine(50, [this] { updateLive(); }, 5);
  addRoutine(5, [this] { processPackets(); }, 50);

  // From here on the handlers of the two selects act on changes; the two calls below apply the
  // values that were set before.
  ranges_live_.store(true, std::memory_order_release);
  updateRange(0);
  updateRange(1);

  adc_unit.value.get(EVENT_VALUE_CHANGED).connect([this] { updateUnits(); });
  // The tooltip shows the sample period as text, so a new period has to run updateUnits as well as
  // a new unit.
  sample_period.value.get(EVENT_VALUE_CHANGED).connect([this] { updateUnits(); });
  updateUnits();

  // Set last, after the ranges, units and routines are in place.
  board.gpio_2[1].setOutput(true);
}

// ------------------------------------------------------------- handlers

void NW6Mezzanine::onConversionFrequency() {
  const double frequency = conversion_frequency.value.get();
  // The negated test also refuses a value that is not a number.
  if (!(frequency > 0.0)) {
    std::string text;
    x2x::to_string(frequency, text);
    LOG("Error: ", conversion_frequency.getPath(), " ", text, " refused: the conversion frequency must be above 0");
    // Putting the accepted value back changes the field again, so this handler runs a second time
    // with a valid frequency. Hence the return without touching the timer.
    conversion_frequency.value.set(accepted_frequency_.load(std::memory_order_acquire));
    return;
  }
  // Stored before updateSamplePeriod is called, because that reads the accepted frequency and not
  // the field.
  accepted_frequency_.store(frequency, std::memory_order_release);
  // The fraction is dropped: 30000 Hz gives 33333 ns.
  step_ns_.store(static_cast<std::int64_t>(1e9 / frequency), std::memory_order_release);
  board.timer_7.setFrequency(frequency);
  updateSamplePeriod();
}

void NW6Mezzanine::updateSamplePeriod() {
  const double frequency = accepted_frequency_.load(std::memory_order_acquire);
  if (!(frequency > 0.0)) return;
  // The time covered by one average: 100 conversions at 100000 Hz give 0.001 s.
  sample_period.value.set(double(averaging_count.value.get()) / frequency);
}

void NW6Mezzanine::updateRange(unsigned k) {
  SelectIO& select = k == 0 ? range_1 : range_2;
  const std::string text = select.value.get();
  unsigned v = 0;
  // The text is checked before the inbox is touched, so a refused range does not interrupt the
  // acquisition.
  if (!nw6_parse_range(text, v)) {
    // Refused before anything stops: the select puts its first option in.
    LOG("Error: ", select.getPath(), " ", text, " is not a range number");
    return;
  }
  ADS981AnalogInIO& channel = channels[k];
  // Both channels are passed although one range changes, because each packet carries a word for
  // both. The lambda refers to local variables, so it must have run before this method returns.
  current_input::restartAround(packet_inbox, {&channel_1, &channel_2}, [&] {
    channel.frontend.value.set(text);
    // The low bit goes to the first line and the high bit to the second: range 2 is binary 10 and
    // sets them to false and true.
    rangeLine(k, 0).setOutput((v & 1u) != 0);
    rangeLine(k, 1).setOutput(((v >> 1) & 1u) != 0);
  });
}

void NW6Mezzanine::updateUnits() {
  const std::string label = adc_unit.getSelectedLabel();
  for (ADS981AnalogInIO& channel : channels) {
    // Equal units are not written again, since this method also runs when just the sample period
    // has changed.
    if (channel.units.get() != label) channel.units.set(label);
    // Only the label V switches the lookup table to volts. With every other unit the table stays
    // in nA.
    channel.lut_units.value.set(std::string(label == "V" ? "V" : "nA"));
  }
  figure_tooltip.value_unit.value.set(label);
  figure_tooltip.time_unit.value.set(std::string("\u00b5s"));
  std::string period;
  x2x::to_string(sample_period.value.get(), period);
  figure_tooltip.period.value.set(period);
}

// ------------------------------------------------------------- operations

void NW6Mezzanine::stopAcquisition() {
  // Emptied first and then marked not ready, the same two steps as on any stop; startAcquisition
  // sets the mark again.
  packet_inbox.reset();
  packet_inbox.clearReady();
}

void NW6Mezzanine::startAcquisition() { packet_inbox.setReady(); }

void NW6Mezzanine::clearAcquisition() {
  // The partial averages and the packets still waiting belong together: leaving either would blend
  // old readings into the next sample.
  for (ADS981AnalogInIO& channel : channels) channel.resetAverage();
  packet_inbox.discardPending();
}

// Stops the acquisition at once but runs the function later, from the posted task. The function is
// moved into that task and must not refer to local variables of the caller. Old data is cleared
// after the change and before the restart, so the first new sample holds new readings only.
void NW6Mezzanine::safeChannelUpdate(std::function<void()> function) {
  stopAcquisition();
  post([this, function = std::move(function)] {
    function();
    clearAcquisition();
    startAcquisition();
  });
}

// ------------------------------------------------------------- routines

void NW6Mezzanine::processPackets() {
  // Zero marks a clock that has not started; the first run sets it to the current time.
  if (next_packet_ns_.load(std::memory_order_acquire) == 0)
    next_packet_ns_.store(static_cast<std::int64_t>(xtime::now_ns()), std::memory_order_release);
  // The loop below reads one word per channel, so a packet must hold at least kChannels words.
  packet_inbox.packet_size.value.set(kPacketWords);
  const std::uint32_t n = averaging_count.value.get();
  packet_inbox.readPackets([this, n](PackedIO const volatile* packet) {
    // Both channels get the same stamp, as their words come from one packet.
    const std::int64_t time = next_packet_ns_.load(std::memory_order_relaxed);
    const auto stamp = static_cast<std::uint64_t>(time);
    for (unsigned k = 0; k < kChannels; ++k) {
      // The limit test needs the exact word and so comes before the conversion to float, which
      // can't hold every 32-bit integer exactly.
      const auto word = static_cast<std::uint32_t>(packet[k]);
      // A current at or past the range's full scale pins the converter at
      // its first or last code.
      if (channels[k].isLimitEntry(word)) channels[k].markOverrange();
      // The word is read as signed, so 0xFFFFFFFF is pushed as -1 and not as about 4.29 billion.
      channels[k].pushValue(static_cast<float>(static_cast<std::int32_t>(word)), stamp, n);
    }
    // Moves on once per packet, after both channels are pushed. At 100000 Hz packets are 10000 ns
    // apart, whatever the time between runs of this routine.
    next_packet_ns_.store(time + step_ns_.load(std::memory_order_relaxed), std::memory_order_release);
  });
}

void NW6Mezzanine::updateLive() {
  std::uint8_t* shared = block();
  // Until the memory is mapped the fields keep their values.
  if (!shared) return;
  for (unsigned k = 0; k < kChannels; ++k) {
    const std::uint32_t code = nw6_word<std::uint32_t>(shared, kNw6CodeOffsets[k]).load(std::memory_order_acquire);
    // The code is converted directly, past the inbox and the averaging.
    channels[k].raw.value.setAlways(channels[k].codeToValue(static_cast<std::int32_t>(code)));
  }
  const std::uint32_t cycles = nw6_word<std::uint32_t>(shared, kPeriod).load(std::memory_order_acquire);
  // One count is worth 0.005 µs: 2000 counts are 10 µs, the period of 100000 Hz. This measurement
  // is for display; the time stamps use the step derived from the accepted frequency.
  conversion_period.value.setAlways(static_cast<double>(static_cast<float>(cycles)) * 0.005);
}

// ------------------------------------------------------------- rendering

HTML& NW6Mezzanine::renderValueHTML(HTML& element) const {
  // Each range select stands directly before its own channel, and the one unit select at the front
  // applies to both.
  adc_unit.renderPreviewHTML(element).addClass("bp5-inline bp5-small");
  range_1.renderPreviewHTML(element).addClass("bp5-inline bp5-small");
  channel_1.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  range_2.renderPreviewHTML(element).addClass("bp5-inline bp5-small");
  channel_2.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  return element;
}

HTML& NW6Mezzanine::renderContentHTML(HTML& element) const {
  HTML& section = element.addSection("", "Dose Channel Configuration", "series-configuration");
  conversion_frequency.renderPreviewHTML(section).addClass("bp5-inline");
  conversion_period.renderPreviewHTML(section).addClass("bp5-inline");
  averaging_count.renderPreviewHTML(section).addClass("bp5-inline");
  // Added to the outer element, so the recording details stand beside the configuration section
  // and not inside it.
  data_acquisition.renderDetailsHTML(element);
  return element;
}

HTML& NW6Mezzanine::renderPlot(HTML& element) const {
  current_input::figure(element, "grow-1", "Input High Current", "fixed_soft", -1, 1);
  // The path lets the figure find the tooltip settings that updateUnits fills with the unit and
  // the period.
  element.setAttribute("tooltip-data-path", figure_tooltip.getPath());
  for (const ADS981AnalogInIO& channel : channels) channel.renderDataSourceHTML(element, true);
  return element;
}
