#include "products/SW910.h"

#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/mio.h"
#include "std/pin.h"
#include "std/platform/registers.h"

namespace {

NodeFactory::Registration<SW910> SW910_registration("sw910");

VTree sw910_defaults(const VTree& tree) {
  return VTree()
      .set("label", "SW910")
      .set("icon", "data-lineage")
      .set("detail", "10 loop fiber optic controller.")
      .set("pruss_1/pru0/install/value", "sw910_watchdog")
      .set("pruss_2/pru0/install/value", "sw910_pru0")
      .set("pruss_2/pru1/install/value", "sw910_pru1")
      .merge(tree);
}

VTree sw910_expander(Vertex* bus, const char* name, int address, bool readonly) {
  VTree tree = member::tree(bus, name).set("hidden", "true").set("address/value", std::to_string(address));
  for (int pin = 1; pin <= 8; ++pin) tree.set(std::to_string(pin) + "/readonly", readonly ? "true" : "false");
  return tree;
}

VTree sw910_watchdog_interlock(Vertex* permit, const char* name, const char* label) {
  return member::tree(permit, name, label)
      .set("fault_polarity/value", "false")
      .set("detail", "The watchdog status must be high to enable the relay.");
}

// The board power line's pad; its bank is made an output bank of that one
// line before the channel's IOs say so.
constexpr std::uint32_t kSw910BoardPowerPad = 0x4A003474;
constexpr std::uint64_t kSw910Gpio2 = 0x48055000;
constexpr std::uint32_t kSw910Gpio2Size = 0x198;

// The pads of the relay and watchdog lines: vin1b_clk1 (gpio2_31), vin1a_d2
// (gpio3_6), vin2a_d10 (gpio4_11), vin2a_d7 (gpio4_8), vin2a_d8 (gpio4_9).
constexpr std::uint32_t kSw910LinePads[] = {0x4A0034E0, 0x4A0034FC, 0x4A003590, 0x4A003584, 0x4A003588};

// The fibre lines' pads of both PRU subsystems: in pairs, a receive pad and
// a transmit pad, then six more transmit pads.
constexpr std::uint32_t kSw910ReceivePadWord = 0x0004000C;
constexpr std::uint32_t kSw910TransmitPadWord = 0x0000000D;
constexpr std::uint32_t kSw910PadPairs[][2] = {
    {0x4A0035E8, 0x4A003608}, {0x4A0035EC, 0x4A00360C}, {0x4A0035F0, 0x4A003610}, {0x4A0035F4, 0x4A003614},
    {0x4A0035F8, 0x4A003618}, {0x4A003740, 0x4A0036B4}, {0x4A003744, 0x4A0036B8}, {0x4A003748, 0x4A0036D4},
    {0x4A003648, 0x4A0036D8}, {0x4A00364C, 0x4A0036DC}};
constexpr std::uint32_t kSw910TransmitPads[] = {0x4A003624, 0x4A003628, 0x4A003780,
                                                0x4A0036E8, 0x4A0036EC, 0x4A00374C};

void sw910_line(GPIOModule::Channel& channel, const char* label, bool level) {
  channel.label.set(label);
  channel.output_enable.value.set(true);
  channel.command.value.set(level);
}

}  // namespace

SW910::SW910(const VTree& tree)
    : AM572X(sw910_defaults(tree)),
      oled(member::tree(&i2c2, "oled").set("address/value", "60").set("upsidedown/value", "true")),
      poll([this] {
        VTree service = member::tree(this, "poll", "Poll", "The primary service for fiber communications.")
                            .set("rate/value", "20");
        service.events().get(Service::EVENT_PROCESS).connect([this] { pollLoops(); });
        return service;
      }()),
      loops_([this] {
        // Built without a parent, then each given its name, label and parent.
        std::vector<std::unique_ptr<FiberLoop>> loops;
        for (unsigned n = 1; n <= kLoops; ++n) loops.push_back(std::make_unique<FiberLoop>(VTree()));
        const VTree common = VTree(this).set("name", "loop_");
        for (unsigned n = 1; n <= kLoops; ++n) {
          const std::string number = std::to_string(n);
          VTree loop(common);
          loop.set("name", *common.find("name") + number).set("label", "Fiber Loop " + number);
          loops[n - 1]->configure(loop);
        }
        return loops;
      }()),
      digital_inputs(sw910_expander(&i2c2, "digital_inputs", 33, true)),
      digital_outputs(sw910_expander(&i2c2, "digital_outputs", 35, false)),
      relay_status_bits(sw910_expander(&i2c2, "relay_status_bits", 34, true)
                            .set("2/label", "Watchdog Status")
                            .set("4/label", "Enable Sense")
                            .set("5/label", "Hard Relay Sense")
                            .set("6/label", "Interlock Bypass Sense")),
      board_power(gpio_2[3]),
      enable_sense(relay_status_bits.channels[3]),
      watchdog_tickle(gpio_4[8]),
      watchdog_reset(gpio_4[9]),
      watchdog_status(relay_status_bits.channels[1]),
      reset_watchdog_button([this] {
        VTree button = member::tree(this, "reset_watchdog_button", "Reset Watchdog",
                                    "Resets and unlatches the safety relay watchdog.")
                           .set("icon", "reset");
        button.events().get(EVENT_IO_PRESSED).connect([this] { resetWatchdog(); });
        return button;
      }()),
      hard_relay_line(gpio_2[31]),
      hard_relay_sense(relay_status_bits.channels[4]),
      soft_relay_line(gpio_3[6]),
      utility_relay_line(gpio_4[11]),
      hard_relay(member::tree(this, "hard_relay", "Hard Relay", "Controls the hard relay command.")
                     .set("permit/sense_agreement_interlock/inverted/value", "true")
                     .set("permit/inverted_output/value", "true"),
                 hard_relay_line.command, hard_relay_sense),
      hard_relay_watchdog_interlock(
          sw910_watchdog_interlock(&hard_relay.permit, "hard_relay_watchdog_interlock", "Hard Relay Watchdog Interlock"),
          watchdog_status),
      soft_relay(member::tree(this, "soft_relay", "Soft Relay", "Controls the soft relay command.")
                     .set("permit/inverted_output/value", "true"),
                 soft_relay_line.command),
      soft_relay_watchdog_interlock(
          sw910_watchdog_interlock(&soft_relay.permit, "soft_relay_watchdog_interlock", "Soft Relay Watchdog Interlock"),
          watchdog_status),
      utility_relay(member::tree(this, "utility_relay", "Utility Relay", "Controls the utility relay command.")
                        .set("permit/inverted_output/value", "true"),
                    utility_relay_line.command) {
  pin::mux_gpio(kSw910BoardPowerPad);
  // Channel 3 becomes the bank's only output and is driven high at once,
  // before the bank's module maps the block for good.
  mio::with_mapping(kSw910Gpio2Size, kSw910Gpio2, [](mio::Address& gpio) {
    reg::write32(gpio + GPIOModule::GPIO_OE, 0xFFFFFFF7);
    reg::write32(gpio + GPIOModule::GPIO_SETDATAOUT, 0x00000008);
  });
  sw910_line(board_power, "Board Power", true);
  for (std::uint32_t pad : kSw910LinePads) pin::mux_gpio(pad);
  // The permits follow their line from its first level on, but the
  // configured inversion reaches them only at the first start pass: without
  // it now they would take the high level for a closed command and drive
  // the lines low, closing the relays.
  for (Relay* relay : {static_cast<Relay*>(&hard_relay), &soft_relay, &utility_relay})
    relay->permit.inverted_output.value.set(true);
  sw910_line(hard_relay_line, "Hard Relay", true);
  sw910_line(soft_relay_line, "Soft Relay", true);
  sw910_line(utility_relay_line, "Utility Relay", true);
  sw910_line(watchdog_tickle, "Watchdog Tickle", false);
  sw910_line(watchdog_reset, "Watchdog Reset", false);
  for (const auto& pair : kSw910PadPairs) {
    pin::mux(pair[0], kSw910ReceivePadWord);
    pin::mux(pair[1], kSw910TransmitPadWord);
  }
  for (std::uint32_t pad : kSw910TransmitPads) pin::mux(pad, kSw910TransmitPadWord);
  pruss_2.get(RegisterComponent::EVENT_REGISTERS_MAPPED).connect([this] { setupRings(); });
}

SW910::~SW910() {
  // The poll service's thread walks the loops, which go before the service.
  poll.Context::stop();
  poll.join();
}

void SW910::setupRings() {
  std::uint8_t* shared = pruss_2.shared_ram.load(std::memory_order_acquire);
  if (!shared) return;
  std::vector<FiberLoop*> loops;
  for (auto& loop : loops_) loops.push_back(loop.get());
  FiberLoop::attachRings(shared + kRingBlock, loops);
}

void SW910::pollLoops() {
  for (auto& loop : loops_) loop->receive();
  for (auto& loop : loops_) loop->evaluateSlaves();
}

void SW910::resetWatchdog() {
  // A status never read, or high, gives no reason to touch the watchdog.
  if (!watchdog_status.isFalse()) return;
  watchdog_reset.command.pulseDelay(kWatchdogResetPulseMs, true);
}

HTML& SW910::renderContentHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  row.addClass("grow-1 wrap");
  for (const auto& loop : loops_) loop->renderPreviewHTML(row).setAttribute("style", "max-width: 16rem; width: 16rem;");
  return element;
}
