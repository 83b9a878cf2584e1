#include "devices/NZ5ADC.h"

#include <algorithm>
#include <string>

#include "core/member.h"
#include "devices/CurrentInput.h"
#include "formats/FigureSettings.h"
#include "formats/HTML.h"
#include "products/ZEK6.h"
#include "pru/PRUICSS.h"
#include "pru/SharedWord.h"
#include "std/xtime.h"

namespace {

constexpr Events kNz5InstallStarted = static_cast<Events>(51);
constexpr Events kNz5InstallEnded = static_cast<Events>(52);

// Each full-scale current times its resistance is the 10 V reference.
constexpr current_input::TIARange kNz5Ranges[] = {
    {"0", "0: \u00b1100 nA & 1 kHz BW", "100000000", "1000", nullptr},
    {"1", "1: \u00b1100 nA & 10 kHz BW", "100000000", "10000", nullptr},
    {"2", "2: \u00b11 \u00b5A & 5 kHz BW", "10000000", "5000", nullptr},
    {"3", "3: \u00b11 \u00b5A & 50 kHz BW", "10000000", "50000", nullptr},
    {"4", "4: \u00b110 \u00b5A & 50 kHz BW", "1000000", "50000", nullptr},
    {"5", "5: \u00b1100 \u00b5A & 50 kHz BW", "100000", "50000", nullptr},
    {"6", "6: \u00b11 mA & 50 kHz BW", "10000", "50000", nullptr},
    {"7", "7: \u00b110 mA & 50 kHz BW", "1000", "50000", nullptr},
};

VTree nz5_adc_defaults(const VTree& tree) {
  return VTree()
      .set("label", "NZ5ADC")
      .set("detail", "16-Bit, 750 kSPS, Unipolar Bipolar Programmable Input PulSAR ADC")
      .merge(tree);
}

}  // namespace

NZ5ADC::NZ5ADC(const VTree& tree, ZEK6& product)
    : Component(nz5_adc_defaults(tree)),
      board(product),
      first_enable_line(product.gpio_2[1]),
      second_enable_line(product.gpio_0[26]),
      range_bit_0(product.gpio_0[27]),
      range_bit_1(product.gpio_0[11]),
      range_bit_2(product.gpio_1[17]),
      range(current_input::range_tree(this)),
      adc_unit(current_input::unit_tree(this)),
      channel(member::tree(this, "channel")
                  .set("units", "V")
                  .set("readonly", "true")
                  .set("voltage_max/value", "10")
                  .set("fixed_point_enabled/value", "true")
                  .set("lut_enabled/value", "true")
                  .set("overrange/hidden", "false")),
      binary(member::tree(this, "binary", "Binary").set("value", "0").set("readonly", "true")),
      averaging_count(member::tree(this, "averaging_count", "Averaging Count").set("value", "1000").set("store", "config")),
      conversion_period(member::tree(this, "conversion_period", "Conversion Period",
                                     "The time between sample, as measured by the PRU")
                            .set("units", "\u00b5s")
                            .set("readonly", "true")),
      packet_inbox(member::tree(this, "packet_inbox", "Packet Inbox")
                       .set("address_offset/value", "5120")
                       .set("buffer_size/value", "11264")),
      figure_tooltip(member::tree(this, "figure_tooltip").set("x_axis_lines_disabled/value", "false")),
      data_acquisition(member::tree(this, "data_acquisition")) {
  current_input::addRangeOptions(range, kNz5Ranges, options_);
  current_input::addFrontends(channel, kNz5Ranges, frontends_);
  for (const current_input::Unit& u : current_input::kUnits) {
    VTree option = VTree(&adc_unit).set("name", u.name).set("label", u.label);
    // Volts at the converter are for development only.
    if (std::string(u.name) == "v") option.set("permissions", "develop").set("hidden", "true");
    options_.push_back(std::make_unique<ButtonIO>(option));
  }
  channel.label.set("Primary Dose");
  channel.color.set("blue");
  data_acquisition.addChannel(channel);

  foreign_.push_back(board.pruss.get(PRUICSS::EVENT_REGISTERS_MAPPED).connect([this] { attachPRU(); }));
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  channel.setSampleClock(
      [this] { return packet_inbox.nextSampleTime(sample_clock_, kSampleStepNs, averaging_count.value.get()); });
}

NZ5ADC::~NZ5ADC() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

// ------------------------------------------------------------- start

void NZ5ADC::attachPRU() {
  withDataBlock([this](std::uint8_t* block) {
    if (channel.lut_enabled.isTrue()) channel.lookupTable(*reinterpret_cast<std::uint32_t*>(block + kTable));
    packet_inbox.allocateSRAMMemory(reinterpret_cast<PRUPacketBufferControl*>(block + kInboxControl));
    packet_inbox.reset();
    packet_inbox.setReady();
  });
}

void NZ5ADC::onInitialized() {
  first_enable_line.command.value.set(true);
  second_enable_line.command.value.set(true);

  if (Vertex* root = getRoot(); root && root != this) {
    foreign_.push_back(root->get(kNz5InstallStarted).connect([this] { stop(); }));
    foreign_.push_back(root->get(kNz5InstallEnded).connect([this] { reset(); }));
  }
  packet_inbox.get(PRUPacketInbox::EVENT_POLLED).connect([this] { channel.refreshLookupTable(); });
  addRoutine(50, [this] { processUnbufferedADCData(); }, 5);
  addRoutine(static_cast<std::uint16_t>(board.adc_routine_period.value.get()), [this] { processPackets(); }, 5);

  adc_unit.value.get(EVENT_VALUE_CHANGED).connect([this] { updateSampleUnits(); });
  updateSampleUnits();
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { updateRange(); });
  updateRange();

  // The acquisition window takes one row per published value.
  auto follow_period = [this] {
    const double period = double(std::max(averaging_count.value.get(), 1u)) * kSampleStepNs * 1e-9;
    data_acquisition.sample_period.value.set(static_cast<float>(period));
  };
  follow_period();
  averaging_count.value.get(EVENT_VALUE_CHANGED).connect(follow_period);
  channel.value.get(EVENT_VALUE_CHANGED).connect([this] { data_acquisition.poll(); });
}

void NZ5ADC::withDataBlock(const std::function<void(std::uint8_t*)>& function) const {
  if (std::uint8_t* shared = board.pruss.shared_ram.load(std::memory_order_acquire)) function(shared + kBlock);
}

void NZ5ADC::stop() {
  packet_inbox.reset();
  packet_inbox.clearReady();
}

void NZ5ADC::reset() {
  channel.resetAverage();
  packet_inbox.discardPending();
}

// ------------------------------------------------------------- settings

unsigned NZ5ADC::rangeIndex() const { return current_input::range_index(kNz5Ranges, range.value.get()); }

void NZ5ADC::updateRange() {
  current_input::restartAround(packet_inbox, {&channel}, [this] {
    const unsigned i = rangeIndex();
    // The table turns volts into the current of the range the lines select.
    channel.frontend.value.set(std::string(kNz5Ranges[i].name));
    range_bit_0.setOutput((i & 1u) != 0);
    range_bit_1.setOutput((i & 2u) != 0);
    range_bit_2.setOutput((i & 4u) != 0);
  });
}

void NZ5ADC::updateSampleUnits() {
  current_input::restartAround(packet_inbox, {&channel},
                               [this] { current_input::apply_units(channel, adc_unit.getSelectedLabel()); });
}

// ------------------------------------------------------------- routines

void NZ5ADC::processUnbufferedADCData() {
  withDataBlock([this](std::uint8_t* block) {
    const std::uint32_t code = pru::shared_word<std::uint32_t>(block, kCode).load(std::memory_order_acquire);
    binary.value.set(static_cast<unsigned int>(code));
    channel.raw.value.setAlways(channel.codeToValue(static_cast<std::int32_t>(code)));
    const std::uint32_t cycles = pru::shared_word<std::uint32_t>(block, kPeriod).load(std::memory_order_acquire);
    conversion_period.value.setAlways(double(cycles) * 0.005);
  });
}

void NZ5ADC::processPackets() {
  if (sample_clock_.load(std::memory_order_acquire) == 0) sample_clock_.store(xtime::now_ns(), std::memory_order_release);
  packet_inbox.packet_size.value.set(static_cast<unsigned short>(1));
  const std::uint32_t n = averaging_count.value.get();
  packet_inbox.readPackets([this, n](PackedIO const volatile* packet) {
    const std::uint64_t clock = sample_clock_.load(std::memory_order_relaxed);
    channel.pushValue(static_cast<float>(static_cast<std::int32_t>(packet[0])), clock, n);
    sample_clock_.store(clock + kSampleStepNs, std::memory_order_release);
  });
}

// ------------------------------------------------------------- rendering

HTML& NZ5ADC::renderValueHTML(HTML& element) const {
  range.renderPreviewHTML(element).addClass("bp5-inline");
  adc_unit.renderPreviewHTML(element).addClass("bp5-inline");
  channel.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  return element;
}

HTML& NZ5ADC::renderContentHTML(HTML& element) const { return element; }

HTML& NZ5ADC::renderPlot(HTML& element) const {
  element = HTML("figure");
  element.setAttribute("class", "grow-1");
  FigureSettings{.bottom_mode = "fixed_soft", .right_label = "Input High Current"}.apply(element);
  element.setAttribute("tooltip-data-path", figure_tooltip.getPath());
  channel.renderDataSourceHTML(element, true);
  return element;
}
