// The treatment monitor console on the simulated AM335x with manual time:
// its configuration defaults, pads and GPIO lines, its children, the
// initialisation step, the reset request, the control-system heartbeat, the
// console's own heartbeats, the cable flag, the EMO contact check (with the
// simulated console panel) and its pages.
#include "products/hl340/HL340.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "sim/GpioBank.h"
#include "sim/Hl340CounterFirmware.h"
#include "sim/Hl340Panel.h"
#include "sim/SignalSources.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/TimerClock.h"

namespace {

// The board and the root are declared before the product and so outlive it. The product starts out
// empty, because some tests must prepare or watch something before a console exists.
struct Hl340Console : test::TimerClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::unique_ptr<HL340> product;

  // The firmware images and the pulse source are set up here, ahead of any console, because
  // initialising a console starts its two PRU cores.
  void SetUp() override {
    TimerClockedTest::SetUp();
    test::install_stub_firmware(device, {sim::hl340::kCounterImage, sim::hl340::kPru1Image});
    simulated->analog().setSource(sim::hl340::kPulseSource, std::make_shared<sim::PulseSource>(1000.0, false));
  }
  // The product is stopped and destroyed while the root and its async queue still exist. The
  // contact check test leaves the pointer empty, so this also runs without a console.
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    TimerClockedTest::TearDown();
  }
  // Constructs the console and initialises the whole root at once. Tests that need to look at the
  // console between those two steps build it by hand instead.
  void make(VTree tree = VTree()) {
    tree.setParent(&root);
    product = std::make_unique<HL340>(tree);
    root.init();
  }
  // Control cycles of 1 ms: the machine moves on, the control loop reads
  // the lines and evaluates, then updates the outputs.
  void cycle(int count = 1, double seconds = 0.001) {
    for (int i = 0; i < count; ++i) {
      // The board takes whole milliseconds, so a fraction of one would be cut off: 0.27 s becomes
      // 270. The next line moves the fixture's timers by the same time, which keeps the two clocks
      // together.
      simulated->advance(static_cast<std::uint64_t>(seconds * 1000));
      step(seconds);
      // Evaluation comes before the outputs, so an output step works on what this same cycle has
      // read.
      root.evaluate();
      root.updateOutputs();
    }
  }
  sim::GpioBank& bank(unsigned number) {
    // The models are looked up by name, so bank 2 is "gpio2". The result is dereferenced
    // unchecked, so the number must be that of a bank the board has.
    return *simulated->memory().model<sim::GpioBank>("gpio" + std::to_string(number));
  }
  // The external level of a line, read by the console at its next cycle.
  void setLine(unsigned number, unsigned line, bool level) { bank(number).setInput(line, level); }
  std::uint8_t* shared() { return product->pruss.shared_ram.load(); }
  void setCableByte(std::uint8_t value) { std::atomic_ref<std::uint8_t>(shared()[240]).store(value); }
};

// Attributes are written with double quotes, which the page test relies on when it searches for
// text such as path="...
std::string hl340_page(const HTML& element) {
  std::string text;
  element.write(text, "\"");
  return text;
}

TEST_F(Hl340Console, AnElementWithoutAttributesMakesTheConsoleAndAConfiguredLabelWins) {
  {
    // As the configuration reader hands on an element without attributes:
    // named after the element.
    VTree tree = VTree().set("name", "hl340");
    tree.setParent(&root);
    // The factory finds the console under the lower-case element name, and further down under
    // "HL340" as well. The name the console ends up with is "HL340" either way, even though the
    // tree says "hl340".
    std::unique_ptr<Node> node(NodeFactory::create("hl340", tree));
    auto* console = dynamic_cast<HL340*>(node.get());
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->error_code, 0);
    root.init();
    EXPECT_EQ(std::string(console->getName()), "HL340");
    EXPECT_EQ(console->getLabel(), "Treatment Monitor Console");
    EXPECT_EQ(console->pruss.pru0.install.value.get(), "hl340_counter_app");
    EXPECT_EQ(console->pruss.pru1.install.value.get(), "hl340_pru1");
    EXPECT_TRUE(console->pruss.pru0.isRunning());
    EXPECT_TRUE(console->pruss.pru1.isRunning());
    EXPECT_EQ(console->pll_clock_select_module.timer7_clock_source.value.get(), 0);
    EXPECT_EQ(console->i2c2.update_period.value.get(), 5u);
    // The console is stopped before the scope destroys it, and it is gone before make() builds the
    // next one on the same board.
    node->stop();
  }
  EXPECT_TRUE(NodeFactory::has("HL340"));
  make(VTree().set("label", "Room 3 Console"));
  EXPECT_EQ(product->getLabel(), "Room 3 Console");
  EXPECT_EQ(std::string(product->getName()), "HL340");
}

TEST_F(Hl340Console, TheConsolePadsFollowTheBoardsLcdAndAudioPadsInTheirOrder) {
  // Drops what was logged before the console existed, so the log holds just the writes made by its
  // construction and initialisation.
  simulated->memory().clearWriteLog();
  make();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pads;
  // Keeps the writes to the pad registers, from offset 0x800 up to but not including 0xA00 of the
  // control module, in the order in which they happened.
  for (const auto& write : simulated->memory().writeLog())
    if (write.physical >= AM335X::kControlModule + 0x800 && write.physical < AM335X::kControlModule + 0xA00)
      pads.emplace_back(write.physical, write.value);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> expected;
  // The board's LCD pads, then its audio pads.
  for (std::uint32_t offset = 0x8A0; offset <= 0x8DC; offset += 4) expected.emplace_back(0x44E10000 + offset, 0x00);
  // These 8 pads run downwards, from 0x83C to 0x820. The order is part of what is tested, so the
  // loop must not be turned round.
  for (std::uint32_t offset = 0x83C; offset >= 0x820; offset -= 4) expected.emplace_back(0x44E10000 + offset, 0x01);
  expected.insert(expected.end(), {{0x44E108E0, 0x10}, {0x44E108E4, 0x10}, {0x44E108E8, 0x10}, {0x44E108EC, 0x08},
                                   {0x44E10990, 0x28}, {0x44E10994, 0x28}, {0x44E1099C, 0x2A}, {0x44E1086C, 0x2F}});
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> console = {
      {0x44E10890, 0x2F}, {0x44E10964, 0x2F}, {0x44E109A0, 0x31}, {0x44E109AC, 0x36}, {0x44E109A4, 0x36},
      {0x44E109B4, 0x32}, {0x44E109A8, 0x36}, {0x44E10818, 0x2F}, {0x44E1081C, 0x2F}, {0x44E10898, 0x2F},
      {0x44E1088C, 0x2F}, {0x44E10894, 0x2F}, {0x44E10810, 0x2F}, {0x44E10804, 0x2F}, {0x44E10800, 0x2F},
      {0x44E1087C, 0x2F}, {0x44E10870, 0x2F}, {0x44E10878, 0x2F}, {0x44E10874, 0x2F}, {0x44E10884, 0x2F},
      {0x44E10880, 0x2F}, {0x44E10814, 0x2F}, {0x44E10808, 0x27}, {0x44E1080C, 0x27}, {0x44E10848, 0x2F},
      {0x44E1084C, 0x2F}, {0x44E1089C, 0x37}};
  // Guards the hand-written table: a row lost or doubled while editing shows up here and not as a
  // puzzling mismatch below.
  ASSERT_EQ(console.size(), 27u);
  expected.insert(expected.end(), console.begin(), console.end());
  // Looks for the expected writes as one unbroken run. Other pad writes may come before or after
  // it, but one in between, or two swapped, fails the test.
  EXPECT_NE(std::search(pads.begin(), pads.end(), expected.begin(), expected.end()), pads.end())
      << ::testing::PrintToString(pads);
}

TEST_F(Hl340Console, ConfigureGPIOSetsTheDirectionsInOrderThenDrivesThreeOutputsHigh) {
  VTree tree;
  tree.setParent(&root);
  // The console is built but not yet initialised, so the listeners below are connected before the
  // directions are set.
  product = std::make_unique<HL340>(tree);
  const std::vector<std::pair<unsigned, unsigned>> order = {
      {0, 30}, {0, 31}, {1, 0},  {1, 1},  {1, 4},  {1, 6},  {1, 7},  {1, 28}, {1, 29}, {1, 31},
      {1, 30}, {1, 5},  {1, 2},  {1, 3},  {1, 18}, {1, 19}, {2, 1},  {2, 3},  {2, 4},  {2, 5}};
  // The lines from the list above that must end up as outputs; the rest of that list are inputs.
  const std::vector<std::pair<unsigned, unsigned>> outputs = {{1, 6}, {1, 7}, {1, 18}, {1, 19}, {2, 1}, {2, 3}, {2, 4}};
  GPIOModule* banks[] = {&product->gpio_0, &product->gpio_1, &product->gpio_2};
  std::vector<std::pair<unsigned, unsigned>> written;
  std::vector<std::pair<unsigned, unsigned>> driven;
  for (const auto& [number, line] : order) {
    GPIOModule::Channel& channel = (*banks[number])[line];
    channel.output_enable.get(EVENT_VALUE_CHANGED).connect([&written, number = number, line = line] {
      // Records a line at its first change alone, so a later change cannot disturb the order.
      // Inputs are expected in the list too, so setting a direction to false for the first time
      // has to be published as well.
      if (std::find(written.begin(), written.end(), std::make_pair(number, line)) == written.end())
        written.emplace_back(number, line);
    });
    channel.command.get(EVENT_VALUE_CHANGED).connect([&driven, &channel, number = number, line = line] {
      // Notes the moments when a command goes high and ignores those when it goes low. Nothing is
      // filtered for repeats, so a line published high twice would fail the comparison below.
      if (channel.command.isTrue()) driven.emplace_back(number, line);
    });
  }
  root.init();
  EXPECT_EQ(written, order);
  // Pins the order of driving, gpio2_4 before gpio2_1 before gpio2_3, and that no other line of
  // the list is commanded high during the start.
  EXPECT_EQ(driven, (std::vector<std::pair<unsigned, unsigned>>{{2, 4}, {2, 1}, {2, 3}}));
  for (const auto& [number, line] : order) {
    SCOPED_TRACE(testing::Message() << "gpio" << number << "_" << line);
    const bool output = std::find(outputs.begin(), outputs.end(), std::make_pair(number, line)) != outputs.end();
    EXPECT_EQ((*banks[number])[line].output_enable.value.get(), output);
    // The line before checks the console's own idea of the direction, this one what the simulated
    // bank was really told.
    EXPECT_EQ(bank(number).outputEnabled(line), output);
  }
  // The error output, gpio2_1 and gpio2_4 are high after the start passes.
  for (unsigned line : {1u, 3u, 4u}) EXPECT_TRUE(bank(2).level(line)) << line;
}

TEST_F(Hl340Console, TheChildrenInTheirOrderWithTheirLabelsAndDefaults) {
  make();
  HL340& c = *product;
  std::vector<std::string> names;
  for (const Node* child : c.childNodes()) names.push_back(child->getName());
  const std::vector<std::string> table = {
      "display_gui",     "start_button",   "pause_button",       "relay_a",        "relay_b",
      "sense_24V_interlock", "emo_state_interlock", "emo_sense_interlock", "error_message", "clear_error_button",
      "key_position_int", "key_position_state", "dose",          "treatment_controller", "plan",
      "tcs_state_timer", "arm_heartbeat",  "func_state",         "op_state",       "control_system_heartbeat",
      "pru0_heartbeat",  "pru1_heartbeat", "power_state",        "tcs_state",      "cable_state",
      "count_reset",     "state_power",    "state_cms",          "state_cable",    "beam_status"};
  // The table has to appear as one unbroken run within the children. Children outside it may stand
  // before or after, but a new one placed in the middle has to be added to the table.
  auto at = std::search(names.begin(), names.end(), table.begin(), table.end());
  EXPECT_NE(at, names.end()) << ::testing::PrintToString(names);
  EXPECT_TRUE(c.display_gui.hidden.get());

  // The chips on the board's bus 2.
  EXPECT_EQ(c.port_expander.getPath(), "/HL340/i2c2/port_expander");
  EXPECT_EQ(c.port_expander.getLabel(), "Port Expander");
  EXPECT_EQ(c.port_expander.address.value.get(), 32u);
  const char* labels[] = {"Switch 1 Reset", "Switch 2 Reset", "Fan Control (Unused)", "Amplifier Enable",
                          "Treat Key LED",  "Prep Key LED",   "Off Key LED",          "Headphone Detected"};
  for (std::size_t pin = 0; pin < 8; ++pin) {
    SCOPED_TRACE(pin + 1);
    const DigitalIO& channel = c.port_expander.channels[pin];
    // Channels are indexed from 0 but named from 1, so channels[2] is named "3" and carries the
    // fan label.
    EXPECT_EQ(channel.getName(), std::to_string(pin + 1));
    EXPECT_EQ(channel.getLabel(), labels[pin]);
    // The eighth channel, the headphone detection, is the one that cannot be written.
    EXPECT_EQ(channel.readonly.get(), pin == 7);
  }
  EXPECT_TRUE(c.port_expander.channels[2].isFalse());
  // Index 3 is the amplifier enable, which starts switched on, while the fan control before it
  // starts off.
  EXPECT_TRUE(c.port_expander.channels[3].isTrue());
  EXPECT_EQ(c.audio_buffer.getPath(), "/HL340/i2c2/audio_buffer");
  EXPECT_EQ(c.audio_buffer.getLabel(), "Audio Buffer");
  EXPECT_EQ(c.audio_buffer.address.value.get(), 24u);
  EXPECT_EQ(c.battery.getLabel(), "Battery Monitor");
  EXPECT_EQ(c.battery.address.value.get(), 8u);

  struct Labelled {
    const Node* node;
    const char* label;
    const char* detail;
  };
  const Labelled labelled[] = {
      {&c.start_button, "Start Button", "The HL340 start button signal."},
      {&c.pause_button, "Pause Button", "The HL340 pause button signal."},
      {&c.relay_a, "Pause Relay", "Relay control and sense for the pause button."},
      {&c.relay_b, "Overflow Relay", "Relay control and sense for overflow."},
      {&c.error_message, "Error Message", "Error message for the HL340."},
      {&c.key_position_int, "Key Position",
       "The current position of the keyswitch, represented as an integer. 0 = OFF, 1 = PREP, 2 = TREAT, 3 = FAULT"},
      {&c.key_position_state, "Key State",
       "The current position of the keyswitch, represented as a string. 'off', 'prep', 'treat', or 'fault'"},
      {&c.plan, "Treatment Plan", "Treatment plan for the HL340."},
      {&c.control_system_heartbeat, "Control System Heartbeat",
       "Heartbeat counter incremented by master TCS service process to monitor connection between DCS and HL340. This "
       "value should increment at a high rate and will overflow. To be written by TCS."},
      {&c.arm_heartbeat, "Arm Heartbeat",
       "Heartbeat counter incremented by master HL340 service process running on ARM. This value should increment at "
       "a high rate and will overflow. To be read-only for all clients."},
      {&c.func_state, "Functional State",
       "Functional state of HL340. OFF = 0, STANDBY = 1, PREP = 2, READY = 3, BEAM ON = 4"},
      {&c.op_state, "Operation State", "Operation state of HL340. RUNNING = 0, SERVICE = 1, ERROR = 2"},
  };
  for (const Labelled& entry : labelled) {
    SCOPED_TRACE(entry.node->getName());
    EXPECT_EQ(entry.node->getLabel(), entry.label);
    EXPECT_EQ(entry.node->detail.get(), entry.detail);
  }
  for (const LEDPushButton* button : {&c.start_button, &c.pause_button})
    EXPECT_TRUE(button->software_button.hidden.get());
  for (const RelaySense* relay : {&c.relay_a, &c.relay_b})
    EXPECT_TRUE(relay->sense_agreement_interlock.inverted.value.get()) << relay->getName();
  EXPECT_EQ(c.sense_24V_interlock.getLabel(), "24V Sense Interlock");
  EXPECT_EQ(c.sense_24V_interlock.condition_time.value.get(), 0.5);
  EXPECT_TRUE(c.sense_24V_interlock.fault_polarity.isFalse());
  EXPECT_EQ(c.emo_state_interlock.getLabel(), "EMO State Interlock");
  EXPECT_TRUE(c.emo_state_interlock.fault_polarity.isFalse());
  EXPECT_EQ(c.emo_sense_interlock.getLabel(), "EMO Sense Interlock");
  // The contact check has to hold for this long before the interlock trips; the simulated EMO test
  // further down counts its cycles against these 0.1 s.
  EXPECT_EQ(c.emo_sense_interlock.condition_time.value.get(), 0.1);
  EXPECT_EQ(c.clear_error_button.getLabel(), "Clear");
  EXPECT_EQ(c.clear_error_button.icon.get(), "clean");
  EXPECT_EQ(c.clear_error_button.color.get(), "gray");
  // Before the keyswitch has given a valid position, the key reads as 3, the fault code, and not
  // as 0, which would claim that it is off.
  EXPECT_EQ(c.key_position_int.value.get(), 3u);
  EXPECT_EQ(c.key_position_state.value.get(), "fault");
  for (const IOBase* key : {static_cast<const IOBase*>(&c.key_position_int), static_cast<const IOBase*>(&c.key_position_state)}) {
    EXPECT_EQ(key->color.get(), "red");
    EXPECT_TRUE(key->readonly.get());
  }
  EXPECT_EQ(c.dose.getPath(), "/HL340/dose");
  EXPECT_TRUE(c.treatment_controller.hidden.get());
  EXPECT_TRUE(c.tcs_state_timer.hidden.get());
  for (const IO<unsigned int>* io : {&c.arm_heartbeat, &c.func_state, &c.op_state, &c.control_system_heartbeat}) {
    EXPECT_TRUE(io->hidden.get()) << io->getName();
    // Read-only holds even for the heartbeat that the control system writes; the tests below set
    // its value directly, past that attribute.
    EXPECT_TRUE(io->readonly.get()) << io->getName();
    // Without its panel the board reads both EMO contacts low, which the
    // first evaluation shows as an error ("op_state" 2).
    if (io != &c.op_state) {
      EXPECT_EQ(io->value.get(), 0u) << io->getName();
    }
  }
  EXPECT_EQ(c.pru0_heartbeat.getLabel(), "PRU0 Heartbeat");
  EXPECT_EQ(c.pru1_heartbeat.getLabel(), "PRU1 Heartbeat");
  for (const IO<unsigned int>* io : {&c.pru0_heartbeat, &c.pru1_heartbeat}) EXPECT_TRUE(io->readonly.get());
  const std::pair<const DigitalIO*, const char*> flags[] = {
      {&c.power_state, "Power"}, {&c.tcs_state, "TCS"}, {&c.cable_state, "Q-Pulse"}};
  for (const auto& [flag, label] : flags) {
    EXPECT_EQ(flag->getLabel(), label);
    EXPECT_TRUE(flag->readonly.get()) << label;
  }
  EXPECT_EQ(c.count_reset.getLabel(), "Reset");
  // The reset request rests at true; writing false is what asks for a reset, as the reset test
  // below shows.
  EXPECT_TRUE(c.count_reset.isTrue());
  EXPECT_FALSE(c.count_reset.readonly.get());
  EXPECT_TRUE(c.count_reset.permissions.get().empty());
  EXPECT_EQ(c.beam_status.getLabel(), "Beam Status");
  EXPECT_TRUE(c.beam_status.isTrue());
  const std::pair<const StateIO<std::string>*, const char*> shown[] = {
      {&c.state_power, "Power"}, {&c.state_cms, "TCS"}, {&c.state_cable, "Q-Pulse"}};
  for (const auto& [state, label] : shown) EXPECT_EQ(state->getLabel(), label);
}

TEST_F(Hl340Console, TheInitialisationStepShowsPowerLinkAndCableAndFollowsThem) {
  VTree tree;
  tree.setParent(&root);
  product = std::make_unique<HL340>(tree);
  HL340& c = *product;
  // The 24 V sense never read: the stored value, false, is copied anyway.
  ASSERT_TRUE(c.sense_24v_line.readback.value.isUnset());
  root.init();
  EXPECT_TRUE(c.power_state.isFalse());
  EXPECT_EQ(c.state_power.value.get(), "fault");
  EXPECT_EQ(c.state_power.color.get(), "red");
  // The link and the cable shown as the first evaluation found them.
  EXPECT_EQ(c.state_cms.value.get(), c.tcs_state.isTrue() ? "ready" : "fault");
  EXPECT_EQ(c.state_cable.value.get(), c.cable_state.isTrue() ? "ready" : "fault");
  EXPECT_EQ(c.relay_a_sense_line.readback.getLabel(), "Pause Relay");
  EXPECT_EQ(c.relay_b_sense_line.readback.getLabel(), "Overflow Relay");

  // External power, then the switch to the battery.
  setLine(2, 5, true);
  cycle();
  EXPECT_TRUE(c.power_state.isTrue());
  EXPECT_EQ(c.state_power.value.get(), "ready");
  EXPECT_EQ(c.state_power.color.get(), "green");
  setLine(2, 5, false);
  cycle();
  EXPECT_TRUE(c.power_state.isFalse());
  EXPECT_EQ(c.state_power.value.get(), "fault");
  EXPECT_EQ(c.state_power.color.get(), "red");

  const std::pair<DigitalIO*, StateIO<std::string>*> followers[] = {{&c.tcs_state, &c.state_cms},
                                                                      {&c.cable_state, &c.state_cable}};
  for (const auto& [flag, shown] : followers) {
    SCOPED_TRACE(flag->getName());
    // No cycle runs in this loop: the shown state has to follow from the write to the flag itself.
    // Going through true and then false covers both directions, whatever the flag held before.
    flag->value.set(true);
    EXPECT_EQ(shown->value.get(), "ready");
    EXPECT_EQ(shown->color.get(), "green");
    flag->value.set(false);
    EXPECT_EQ(shown->value.get(), "fault");
    EXPECT_EQ(shown->color.get(), "red");
  }
}

TEST_F(Hl340Console, AResetRequestResetsTheCountersAndSpringsBackExceptWhileTheBeamMayBeOn) {
  make();
  HL340& c = *product;
  HL340Count& counter = c.dose.firstFilteredCount();
  // Gives the counter a value other than zero, so that a reset can be told from a count that never
  // moved.
  counter.update(25);
  ASSERT_EQ(counter.count.value.get(), 25u);
  c.count_reset.value.set(true);
  EXPECT_EQ(counter.count.value.get(), 25u) << "writing true does nothing";
  // The whole reset takes place within this write: without a cycle in between, the count is 0 and
  // the request is back at true.
  c.count_reset.value.set(false);
  EXPECT_EQ(counter.count.value.get(), 0u);
  EXPECT_TRUE(c.count_reset.isTrue());

  counter.update(40);
  // In this state a request is refused, so the 40 stays. The request still returns to true, so it
  // does not remain pending to wipe the count once the state changes.
  c.state.value.set("IRRADIATING");
  c.count_reset.value.set(false);
  EXPECT_EQ(counter.count.value.get(), 40u) << "no reset while the beam may be on";
  EXPECT_TRUE(c.count_reset.isTrue());
}

TEST_F(Hl340Console, AControlSystemHeartbeatUnchangedForMoreThan300msFailsTheLink) {
  make();
  HL340& c = *product;
  // An arbitrary starting value; what matters is that it differs from the 0 the heartbeat starts
  // from, so that the first cycle sees a change.
  unsigned int heartbeat = 7;
  // A change restarts the timer and leaves the flag; an unchanged step
  // within 0.3 s of it reads the link alive.
  c.control_system_heartbeat.value.set(heartbeat);
  cycle(1, 0.01);
  cycle(1, 0.01);
  EXPECT_TRUE(c.tcs_state.isTrue());
  EXPECT_EQ(c.state_cms.value.get(), "ready");
  // The steps since the write now add up to 0.01 + 0.01 + 0.27 = 0.29 s, and with the next one to
  // 0.31 s, so the two checks stand on either side of the 0.3 s limit.
  cycle(1, 0.27);
  EXPECT_TRUE(c.tcs_state.isTrue()) << "0.29 s unchanged";
  cycle(1, 0.02);
  EXPECT_TRUE(c.tcs_state.isFalse()) << "0.31 s unchanged";
  EXPECT_EQ(c.state_cms.value.get(), "fault");
  EXPECT_EQ(c.state_cms.color.get(), "red");
  // The next change restarts the timer and leaves the flag; the following
  // unchanged step turns it true again.
  c.control_system_heartbeat.value.set(++heartbeat);
  cycle(1, 0.05);
  EXPECT_TRUE(c.tcs_state.isFalse());
  cycle(1, 0.05);
  EXPECT_TRUE(c.tcs_state.isTrue());
  EXPECT_EQ(c.state_cms.value.get(), "ready");
  EXPECT_EQ(c.state_cms.color.get(), "green");
  // Wrapping counts as a change too.
  c.control_system_heartbeat.value.set(4294967295u);
  cycle(1, 0.2);
  // From 4294967295 to 0 the number falls, so the console has to test for "different" and not for
  // "greater". Had this not counted as a change, 0.4 s would have gone by since the cycle that saw
  // the old value, and the flag would be false.
  c.control_system_heartbeat.value.set(0u);
  cycle(1, 0.2);
  cycle(1, 0.2);
  EXPECT_TRUE(c.tcs_state.isTrue());
}

TEST_F(Hl340Console, EachConsoleKeepsItsOwnLastHeartbeat) {
  make();
  VTree tree = VTree().set("name", "second");
  tree.setParent(&root);
  auto second = std::make_unique<HL340>(tree);
  // Initialises the second console, which joined the root after make() had already run. From here
  // on, each cycle evaluates both consoles.
  root.init();
  product->control_system_heartbeat.value.set(100);
  second->control_system_heartbeat.value.set(5);
  // The first heartbeat stands at 100 while the second climbs from 5 to 9. If the consoles shared
  // one remembered value, each would find the other's number there, take it for a change, and the
  // first link would never fail.
  for (int i = 0; i < 4; ++i) {
    cycle(1, 0.1);
    second->control_system_heartbeat.value.set(second->control_system_heartbeat.value.get() + 1);
  }
  // The first of these cycles sees the change to 9 and the short one after it finds the value
  // unchanged, which is what turns the second flag true. By then the first heartbeat has stood
  // still for about 0.5 s.
  cycle(1, 0.1);
  cycle(1, 0.01);
  EXPECT_TRUE(product->tcs_state.isFalse()) << "the first console's heartbeat stood still";
  EXPECT_TRUE(second->tcs_state.isTrue()) << "the second console's heartbeat moved";
  // The second console belongs to this test alone, so it has to be stopped and destroyed here,
  // while the root is still alive.
  test::stop_and_destroy(second, &root.async);
}

TEST_F(Hl340Console, TheArmHeartbeatCountsEveryOutputStepAndAStoppedCoreHeartbeatStays) {
  make();
  HL340& c = *product;
  cycle(3);
  const unsigned int arm = c.arm_heartbeat.value.get();
  const unsigned int pru0 = c.pru0_heartbeat.value.get();
  const unsigned int pru1 = c.pru1_heartbeat.value.get();
  // At least 3 and not exactly 3, because output steps during the start may have counted already.
  // The exact checks below therefore work with differences from these readings.
  EXPECT_GE(arm, 3u);
  EXPECT_GE(pru0, 3u);
  EXPECT_GE(pru1, 3u);
  // With one core stopped, five more cycles add 5 to the ARM and PRU0 counts while the PRU1 count
  // stays where it was.
  c.pruss.pru1.stop();
  ASSERT_FALSE(c.pruss.pru1.isRunning());
  cycle(5);
  EXPECT_EQ(c.arm_heartbeat.value.get(), arm + 5);
  EXPECT_EQ(c.pru0_heartbeat.value.get(), pru0 + 5);
  EXPECT_EQ(c.pru1_heartbeat.value.get(), pru1);

  // Published on every step, and wrapping.
  int published = 0;
  c.arm_heartbeat.get(EVENT_VALUE_CHANGED).connect([&published] { ++published; });
  c.arm_heartbeat.value.set(4294967295u);
  // Setting the counter to its largest value was itself published, so the tally starts again from
  // here and counts just the cycle below.
  published = 0;
  const std::uint64_t stamp = c.arm_heartbeat.value.timestamp();
  cycle();
  EXPECT_EQ(c.arm_heartbeat.value.get(), 0u);
  EXPECT_EQ(published, 1);
  // The time stamp has to move on as well, so that a reader comparing stamps notices the step.
  EXPECT_GT(c.arm_heartbeat.value.timestamp(), stamp);
}

TEST_F(Hl340Console, TheCableFlagFollowsByte240AndKeepsItsValueWhileSharedRamIsUnmapped) {
  make();
  HL340& c = *product;
  // Searches the running firmware models for the counter's, through which the cable can be plugged
  // and unplugged. It yields null if there is none, which the assertion below catches.
  auto* firmware = [this]() -> sim::Hl340CounterFirmware* {
    sim::Hl340CounterFirmware* found = nullptr;
    simulated->forEachFirmware([&](sim::FirmwareModel& model) {
      if (auto* counter = dynamic_cast<sim::Hl340CounterFirmware*>(&model)) found = counter;
    });
    return found;
  }();
  ASSERT_NE(firmware, nullptr);
  cycle(2);
  EXPECT_TRUE(c.cable_state.isTrue());
  EXPECT_EQ(c.state_cable.value.get(), "ready");
  firmware->setCableConnected(false);
  cycle(2);
  EXPECT_TRUE(c.cable_state.isFalse());
  EXPECT_EQ(c.state_cable.value.get(), "fault");
  firmware->setCableConnected(true);
  cycle(2);
  EXPECT_TRUE(c.cable_state.isTrue());

  // A press is left to the control loop: between the cycles it reads nothing.
  firmware->setCableConnected(false);
  // Moves the board alone, so the firmware can change the byte while the console has not
  // evaluated. The flag must still read true after the press, and it falls at the explicit
  // evaluation.
  simulated->advance(1);
  c.start_button.software_button.value.set(true);
  EXPECT_TRUE(c.cable_state.isTrue());
  c.onEvaluate();
  EXPECT_TRUE(c.cable_state.isFalse());

  // Unmapped: the last value stays.
  std::uint8_t* mapped = c.pruss.shared_ram.exchange(nullptr);
  // The byte now says "connected" while the flag is false. If the console still read the memory
  // from somewhere, the flag would turn true.
  std::atomic_ref<std::uint8_t>(mapped[240]).store(1);
  c.onEvaluate();
  EXPECT_TRUE(c.cable_state.isFalse());
  // Puts the mapping back, so the console is torn down in the state it started with.
  c.pruss.shared_ram.store(mapped);
}

TEST_F(Hl340Console, TheEmoContactCheck) {
  struct Case {
    int a, b, aux;  // -1 never read, else the level
    bool fault;
  };
  // Contact A is the reference: a fault needs A to be written and B or the auxiliary contact, if
  // written, to stand at the same level. So 1, 0, 0 is healthy, while 1, -1, 1 fails on the
  // auxiliary contact alone. In -1, 1, 1 the other two agree with each other, but without A there
  // is nothing to compare them with.
  const Case cases[] = {
      {-1, -1, -1, false}, {-1, 1, 1, false}, {-1, 0, 0, false},   // A unset: never
      {1, 0, 0, false},    {0, 1, 1, false},                        // healthy, released and pressed
      {1, 1, 0, true},     {0, 0, 1, true},                         // B at A's level
      {1, 0, 1, true},     {0, 1, 0, true},                         // the auxiliary contact at A's level
      {1, -1, 0, false},   {1, 0, -1, false},  {1, -1, -1, false},  // unset contacts count at no level
      {1, -1, 1, true},    {0, 0, -1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "A " << k.a << " B " << k.b << " aux " << k.aux);
    // A console of its own, whose lines were never read.
    VTree tree;
    tree.setParent(&root);
    // This console is never initialised, so no line is read and the contacts keep exactly what the
    // loop below writes. Contacts marked -1 stay unset.
    auto console = std::make_unique<HL340>(tree);
    DigitalIO* contacts[] = {&console->emo_a_line.readback, &console->emo_b_line.readback,
                             &console->emo_aux_line.readback};
    const int levels[] = {k.a, k.b, k.aux};
    for (std::size_t i = 0; i < 3; ++i)
      if (levels[i] >= 0) contacts[i]->value.set(levels[i] == 1);
    EXPECT_EQ(console->isEMOSenseFault(), k.fault);
    console.reset();
  }
}

TEST_F(Hl340Console, TheSimulatedEmoIsHealthyUntilContactBFollowsContactA) {
  auto panel = std::make_shared<sim::Hl340Panel>(simulated.machine(), sim::Hl340Panel::Settings{});
  // The panel runs before the console is made, because without it the board reads both EMO
  // contacts low, which counts as a fault from the first evaluation on.
  simulated->startFirmware(panel, sim::FirmwareSite{&simulated.machine()});
  make();
  HL340& c = *product;
  // 200 cycles of 1 ms are 0.2 s, twice the 0.1 s the sense interlock waits, so a fault present
  // from the start would have tripped it by now.
  cycle(200);
  EXPECT_FALSE(c.isEMOSenseFault());
  EXPECT_TRUE(c.emo_sense_interlock.isNone());
  EXPECT_TRUE(c.emo_state_interlock.isNone());
  panel->setEmoPressed(true);
  cycle(5);
  EXPECT_FALSE(c.isEMOSenseFault()) << "pressed, healthy";
  panel->setEmoPressed(false);
  // The button is released first, so B following A is the one thing wrong when the check runs.
  panel->setEmoBFollowsA(true);
  cycle(5);
  EXPECT_TRUE(c.isEMOSenseFault());
  EXPECT_TRUE(c.emo_sense_interlock.isNone()) << "not yet for 0.1 s";
  // Together with the 5 cycles before, the fault has now lasted about 125 ms, which is past the
  // 0.1 s.
  cycle(120);
  EXPECT_TRUE(c.emo_sense_interlock.isFault());
}

// Gives an empty string for a missing attribute, so a check on it fails in the ordinary way and no
// null pointer is followed. A missing and an empty attribute look the same to the caller.
std::string hl340_attribute(const HTML& element, const char* name) {
  const std::string* value = element.attribute(name);
  return value ? *value : std::string();
}

TEST_F(Hl340Console, TheValueContentConfigurationAndLinksOfThePage) {
  make();
  HL340& c = *product;
  const std::string path = c.getPath();

  HTML value("div");
  c.renderValueHTML(value);
  ASSERT_GE(value.childCount(), 2u);
  const HTML& row = value.child(0);
  EXPECT_NE(hl340_attribute(row, "class").find("gaps align-center justify-between"), std::string::npos);
  // The number is exact because the loop below matches the children one by one with the six
  // entries of the table.
  ASSERT_EQ(row.childCount(), 6u);
  const char* const shown[] = {"/state_power", "/state_cms", "/state_cable",
                               "/relay_a",     "/relay_b",   "/key_position_state"};
  for (std::size_t i = 0; i < row.childCount(); ++i) {
    EXPECT_NE(hl340_attribute(row.child(i), "class").find("center"), std::string::npos) << i;
    // A relay's preview shows its permit and state: paths below its own.
    EXPECT_NE(hl340_page(row.child(i)).find("path=\"" + path + shown[i]), std::string::npos)
        << shown[i] << ": " << hl340_page(row.child(i));
  }
  const HTML& message = value.child(1);
  EXPECT_NE(hl340_page(message).find(path + "/state_message\""), std::string::npos) << hl340_page(message);
  EXPECT_NE(hl340_attribute(message, "class").find("bp5-font-sans-serif"), std::string::npos);
  EXPECT_NE(hl340_page(value).find(path + "/dose/delivered_dose"), std::string::npos);

  HTML content("div");
  c.renderContentHTML(content);
  ASSERT_EQ(content.childCount(), 1u);
  const HTML& tabs = content.child(0);
  EXPECT_EQ(tabs.tag(), "x-tabs");
  EXPECT_EQ(hl340_attribute(tabs, "class"), "grow-1");
  ASSERT_GE(tabs.childCount(), 1u);
  const HTML& configuration = tabs.child(0);
  EXPECT_EQ(hl340_attribute(configuration, "path"), path + "/config");
  EXPECT_EQ(hl340_attribute(configuration, "icon"), "cog");
  EXPECT_EQ(hl340_attribute(configuration, "label"), "Configuration");
  EXPECT_NE(hl340_attribute(configuration, "class").find("scroll"), std::string::npos);
  EXPECT_NE(hl340_attribute(configuration, "class").find("gaps"), std::string::npos);
  const std::string configuration_text = hl340_page(configuration);
  // These are prefixes as well: an entry such as the treatment controller is found through any
  // path at or below its own.
  for (const std::string& expected :
       {std::string("Audio Settings"), std::string("volume-up"), path + "/dose/audio_threshold_dose",
        path + "/audio/system_volume", path + "/audio/play_audio_file", path + "/audio/play_audio_volume",
        path + "/audio/play_button", path + "/treatment_controller", path + "/plan", path + "/relay_a",
        path + "/relay_b", path + "/dose/dose_model"})
    EXPECT_NE(configuration_text.find(expected), std::string::npos) << expected;
  // The heading splits the page in two. find() gives the first occurrence, so the plan must first
  // appear before the heading, and the overflow relay must not appear before it at all.
  const std::size_t audio = configuration_text.find("Audio Settings");
  EXPECT_LT(configuration_text.find(path + "/plan"), audio);
  EXPECT_GT(configuration_text.find(path + "/relay_b"), audio);

  HTML links("div");
  c.renderLinksHTML(links);
  ASSERT_GE(links.childCount(), 1u);
  const HTML& plot = links.child(0);
  EXPECT_EQ(hl340_attribute(plot, "path"), path + "/plot");
  EXPECT_EQ(hl340_attribute(plot, "icon"), "timeline-bar-chart");
  EXPECT_EQ(hl340_attribute(plot, "label"), "Dose Monitor");
  ASSERT_GE(plot.childCount(), 1u);
  EXPECT_NE(hl340_attribute(plot.child(0), "class").find("gaps grow-1"), std::string::npos);
  // The link has to carry the plot itself and not just its icon and label.
  EXPECT_NE(hl340_page(plot).find("<figure"), std::string::npos);
}

}  // namespace
