#include "products/TORVAAnalogIn.h"

#include <atomic>
#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "devices/AM335X.h"
#include "formats/HTML.h"
#include "products/TORVA.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<TORVAAnalogIn> TORVAAnalogIn_registration("torva_analog_in");

VTree torva_analog_in_defaults(const VTree& tree) {
  return VTree().set("label", "Analog Inputs").set("detail", "Analog input data aquisition module.").merge(tree);
}

template <typename T>
std::atomic_ref<T> analog_in_word(std::uint8_t* shared, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(shared + offset));
}

}  // namespace

TORVAAnalogIn::TORVAAnalogIn(const VTree& tree)
    : Component(torva_analog_in_defaults(tree)),
      channel_(VTree(this).set("name", "channel_").set("label", "Channel ").set("units", "V").set("readonly", "true")),
      gain_(VTree(this)
                .set("name", "gain_")
                .set("label", "Gain")
                .set("value", "1")
                .set("store", "config")
                .set("hidden", "true")),
      offset_(VTree(this)
                  .set("name", "offset_")
                  .set("label", "DC Offset")
                  .set("value", "0")
                  .set("units", "V")
                  .set("store", "config")
                  .set("hidden", "true")),
      active_adc_channel_(VTree(this)
                              .set("name", "active_adc_channel_")
                              .set("label", "ADC Channel Active")
                              .set("value", "false")
                              .set("store", "config")),
      averaging_count(member::tree(this, "averaging_count", "Averaging Count").set("value", "1000").set("store", "config")),
      pru_beam_vol(member::tree(this, "pru_beam_vol", "PRU Beam Vol").set("units", "V")),
      active_channel_count(member::tree(this, "active_channel_count", "ADC Channel Count")),
      pru1_period(member::tree(this, "pru1_period", "PRU1 Period").set("units", "us")),
      pru0_period(member::tree(this, "pru0_period", "PRU0 Period").set("units", "us")),
      offset_correction(member::tree(this, "offset_correction", "Offset Correction")) {
  for (AnalogInIO& channel : channel_) offset_correction.combinedIOs().push_back(&channel.zero_offset);
  offset_correction.setupCombinedIO();
  offset_correction.updateCombinedValue();
  if (auto* board = dynamic_cast<AM335X*>(getParent()))
    foreign_.push_back(board->pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { bindSharedMemory(); }));
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

TORVAAnalogIn::~TORVAAnalogIn() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

void TORVAAnalogIn::init0() {
  Component::init0();
  // The tree stands now: the parent's class can be asked safely.
  auto* product = dynamic_cast<TORVA*>(getParent());
  if (!product) LOG("Error: ", getPath(), " works only below the simulator product; its inputs stay unread");
  product_.store(product, std::memory_order_release);
}

std::uint8_t* TORVAAnalogIn::sharedRAM() const {
  const TORVA* owner = product();
  return owner ? owner->pruss.shared_ram.load(std::memory_order_acquire) : nullptr;
}

std::uint32_t* TORVAAnalogIn::record(std::uint8_t* shared, std::size_t k) const {
  return reinterpret_cast<std::uint32_t*>(shared + kRecords + kRecordSize * (k - 1));
}

void TORVAAnalogIn::bindSharedMemory() {
  std::uint8_t* shared = sharedRAM();
  if (!shared) return;
  for (std::size_t k = 1; k <= kInputs; ++k) channel_[k - 1].lookupTable(record(shared, k)[0]);
  updateActiveChannelCount();
}

void TORVAAnalogIn::updateActiveChannelCount() {
  std::uint8_t* shared = sharedRAM();
  if (!shared) return;
  std::uint32_t highest = 0;
  for (std::size_t k = 1; k <= kInputs; ++k)
    if (active_adc_channel_[k - 1].isTrue()) highest = static_cast<std::uint32_t>(k);
  active_channel_count.value.set(highest);
  // Also when unchanged: after a shared-RAM clear the word must be there again.
  analog_in_word<std::uint16_t>(shared, kChannelCount).store(static_cast<std::uint16_t>(highest), std::memory_order_release);
}

void TORVAAnalogIn::onInitialized() {
  for (std::size_t k = 2; k <= kInputs; ++k) {
    AnalogInIO& channel = channel_[k - 1];
    if (channel.hidden.isUnset() || !channel.hidden.get()) channel.hidden.set(true);
  }
  if (!product()) return;
  for (DigitalIO& active : active_adc_channel_)
    active.value.get(EVENT_VALUE_CHANGED).connect([this] { updateActiveChannelCount(); });
  addRoutine(kPollPeriodMs, [this] { pollInputs(); }, 5);
}

void TORVAAnalogIn::pollInputs() {
  std::uint8_t* shared = sharedRAM();
  if (!shared) return;
  // The periods are stamped on every cycle: the page shows that the firmware
  // is being read even while its cycle time holds still.
  const auto pru1 = static_cast<float>(analog_in_word<std::uint32_t>(shared, kPru1Period).load(std::memory_order_acquire));
  pru1_period.value.setAlways(pru1 * 0.001);
  const auto pru0 = static_cast<float>(analog_in_word<std::uint32_t>(shared, kPru0Period).load(std::memory_order_acquire));
  pru0_period.value.setAlways(pru0 * 0.001);
  pru_beam_vol.value.set(analog_in_word<float>(shared, kBeamVoltage).load(std::memory_order_acquire));

  AnalogInIO& input_1 = channel_[0];
  input_1.pushCode(record(shared, 1));
  const double calibrated = (input_1.raw.value.get() - offset_[0].value.get()) * gain_[0].value.get() -
                            input_1.zero_offset.value.get();
  input_1.value.set(static_cast<double>(static_cast<float>(calibrated)));

  AnalogInIO& input_2 = channel_[1];
  input_2.pushCode(record(shared, 2));
  const double monitor = static_cast<double>(input_2_factor) * input_2.raw.value.get();
  input_2.value.set(static_cast<double>(static_cast<float>(monitor)));
}

HTML& TORVAAnalogIn::renderContentHTML(HTML& element) const {
  HTML& column = element.addDiv("row gaps justify-start align-start").addColumn("gaps");
  for (std::size_t n = 1; n <= kInputs; ++n) {
    HTML& row = column.addFieldset("", "Channel " + std::to_string(n)).addRow("gaps align-center justify-between");
    row.addPreviews(HTML::NodeClasses{{&active_adc_channel_[n - 1], "bp5-inline compact"},
                                      {&gain_[n - 1], "bp5-inline compact"},
                                      {&offset_[n - 1], "bp5-inline compact"},
                                      {&channel_[n - 1].raw, "bp5-inline compact"},
                                      {&channel_[n - 1], "bp5-inline compact"}});
  }
  return element;
}
