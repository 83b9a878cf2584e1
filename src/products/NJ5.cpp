#include "products/NJ5.h"

#include <atomic>
#include <map>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<NJ5> NJ5_registration("nj5");

// Written over the configuration: the label and the firmware name the
// product, and other firmware would publish no measurement block.
VTree nj5_tree(const VTree& tree) {
  VTree copy(tree);
  copy.set("label", "NJ5")
      .set("detail", "NJ5 Frequency Measurement")
      .set("pruss/pru0/install/value", "nj5_pru0")
      .set("pruss/pru1/install/value", "nj5_pru1");
  return copy;
}

// The two input pads: mode 1 then mode 4, pull-up, receiver on.
constexpr std::uint32_t kPads[][2] = {{0x9A0, 0x31}, {0x830, 0x34}};

std::atomic_ref<std::uint32_t> shared_word(std::uint8_t* shared, std::uint32_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset));
}

}  // namespace

NJ5::NJ5(const VTree& tree)
    : AM335X(nj5_tree(tree)),
      poll(member::tree(this, "poll", "Poll", "Gathers non-buffered data from the PRU.")
               .set("rate/value", "100")
               .set("hidden", "true")),
      range(member::tree(this, "range", "Counting Time",
                         "The counting time, effects an accuracy of frequency measurement")
                .set("value", "range_2")
                .set("store", "config")),
      range_0(member::tree(&range, "range_0", "100us")),
      range_1(member::tree(&range, "range_1", "1ms")),
      range_2(member::tree(&range, "range_2", "10ms")),
      range_3(member::tree(&range, "range_3", "100ms")),
      channel(VTree(this)
                  .set("name", "channel_")
                  .set("detail", "Measurement Frequency")
                  .set("units", "MHz")
                  .set("readonly", "true")) {
  for (const auto& [offset, value] : kPads) pin::mux(kControlModule + offset, value);

  pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { clearBlock(); });
  qep_0.get(QEPModule::EVENT_READY).connect([this] { setUpCounter(qep_0); });
  qep_2.get(QEPModule::EVENT_READY).connect([this] { setUpCounter(qep_2); });
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { applyCountingTime(); });
  poll.get(Service::EVENT_PROCESS).connect([this] { updateFrequency(); });
}

NJ5::~NJ5() {
  // The poll thread reads the channels, which go before the service.
  poll.Context::stop();
  poll.join();
}

void NJ5::clearBlock() {
  std::uint8_t* shared = pruss.shared_ram.load(std::memory_order_acquire);
  if (!shared) return;
  for (std::uint32_t offset = kBlock; offset < kBlock + kBlockSize; ++offset)
    std::atomic_ref<std::uint8_t>(shared[offset]).store(0, std::memory_order_relaxed);
}

void NJ5::setUpCounter(QEPModule& qep) {
  qep.unit_timer_enable.value.set(true);
  qep.capture_latch_mode.value.set(1);
  qep.input_mode.value.set(2);
  qep.resolution.value.set(0);
  qep.reset_mode.value.set(3);
  qep.prescaler.value.set(0);
  qep.unit_period.value.set(kDefaultUnitPeriod);
  qep.interupt_enable.value.set(2048);
  qep.capture_enable.value.set(true);
  // A counting time restored before the counters were ready still counts:
  // the one shown is the one in force.
  qep.unit_period.value.set(unitPeriod(range.value.get()));
}

std::uint32_t NJ5::unitPeriod(const std::string& option) const {
  static const std::map<std::string, double> seconds = {{range_0.getName(), 0.0001},
                                                        {range_1.getName(), 0.001},
                                                        {range_2.getName(), 0.01},
                                                        {range_3.getName(), 0.1}};
  const auto it = seconds.find(option);
  if (it == seconds.end()) return kDefaultUnitPeriod;
  return static_cast<std::uint32_t>(it->second * 1e8);
}

void NJ5::applyCountingTime() {
  const std::uint32_t ticks = unitPeriod(range.value.get());
  qep_0.unit_period.value.set(ticks);
  qep_2.unit_period.value.set(ticks);
}

float NJ5::frequency(std::uint32_t count, std::uint32_t time) {
  if (time == 0) return 0;
  const double cycles = static_cast<float>(count);
  const double ticks = static_cast<float>(time);
  const auto hz = static_cast<float>(cycles * 0.5 / (ticks * 1e-8));
  return static_cast<float>(static_cast<double>(hz) * 1e-6);
}

void NJ5::updateFrequency() {
  std::uint8_t* shared = pruss.shared_ram.load(std::memory_order_acquire);
  if (!shared) return;
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::uint32_t base = kBlock + i * kChannelStride;
    const std::uint32_t sequence = shared_word(shared, base + kSequence).load(std::memory_order_acquire);
    if (sequence == last_sequence_[i].load()) continue;
    last_sequence_[i] = sequence;
    const std::uint32_t count = shared_word(shared, base + kCount).load(std::memory_order_relaxed);
    const std::uint32_t time = shared_word(shared, base + kTime).load(std::memory_order_relaxed);
    channel[i].value.set(frequency(count, time));
  }
}

HTML& NJ5::renderContentHTML(HTML& element) const {
  element.addDiv("container-inline justify-end")
      .addPreviews(HTML::NodeClasses{{&channel[0], "bp5-inline compact"},
                                     {&channel[1], "bp5-inline compact"},
                                     {&range, "bp5-inline bp5-small compact"}});
  HTML& figure = element.addRow("gaps grow-1 align-start").addChild("figure");
  figure.setAttribute("class", "column grow-1")
      .setAttribute("style", "min-height: 22rem; width: inherit; height: 100%;")
      .setAttribute("x-axis-domain-max", "0")
      .setAttribute("y-axis-format", "0.3f");
  channel[0].renderDataSourceHTML(figure, true).setAttribute("color", "green");
  channel[1].renderDataSourceHTML(figure, true).setAttribute("color", "blue");
  return element;
}
