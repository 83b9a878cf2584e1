/*
 * Runs an interlock demonstration on ZEK6: it compares the expected level read from one line with
 * the level computed from the interlock inputs, and shows the result on an indicator. Two services
 * share the work: the poll reads the banks and decides on a mismatch, while the indicator update
 * makes the output blink as long as one stands. A button starts a test that opens the interlocks
 * one by one and is run in the poll service's context. The indicator command is guarded by a mutex
 * because several paths write it.
 */
#include "products/YZ3.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <thread>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/pin.h"

// Static, so all YZ3 objects share it. It marks that the previous poll already saw a mismatch.
std::atomic<bool> YZ3::mismatch_pending{false};

namespace {

NodeFactory::Registration<YZ3> YZ3_registration("yz3");

VTree yz3_defaults(const VTree& tree) {
  return VTree().set("label", "YZ3").set("detail", "YZ3 Demonstration").merge(tree);
}

struct Yz3Line {
  unsigned bank, channel;
};
// Entry i here pairs with entry i of the test outputs below: raising gpio_1[12] is expected to
// pull gpio_2[3] low. Reordering one table without the other breaks the interrupt test.
constexpr Yz3Line kYz3Interlocks[YZ3::kInterlocks] = {{2, 3},  {1, 30}, {3, 19}, {3, 21},
                                                      {3, 16}, {3, 17}, {3, 18}, {0, 20}};
constexpr Yz3Line kYz3TestOutputs[YZ3::kInterlocks] = {{1, 12}, {2, 24}, {0, 26}, {1, 13},
                                                       {0, 27}, {2, 1},  {1, 17}, {0, 11}};

// The pads of the lines (GPIO mode 7, receiver on): pull disabled, but the
// pull-up on 0x898.
constexpr std::uint32_t kYz3Pads[][2] = {
    {0x44E10998, 0x2F}, {0x44E1099C, 0x2F}, {0x44E109A0, 0x2F}, {0x44E109A4, 0x2F}, {0x44E109A8, 0x2F},
    {0x44E109AC, 0x2F}, {0x44E10880, 0x2F}, {0x44E10884, 0x2F}, {0x44E10898, 0x37}, {0x44E10830, 0x2F},
    {0x44E10894, 0x2F}, {0x44E10834, 0x2F}, {0x44E10828, 0x2F}, {0x44E1088C, 0x2F}, {0x44E1082C, 0x2F},
    {0x44E108DC, 0x2F}, {0x44E10844, 0x2F}, {0x44E108E8, 0x2F}};

// Directions of the lines, in the order they are set: true an output.
struct Yz3Direction {
  unsigned bank, channel;
  bool output;
};
constexpr Yz3Direction kYz3Directions[] = {
    {0, 20, false}, {0, 26, true}, {0, 27, true},  {0, 11, true},  {1, 30, false}, {1, 31, false},
    {1, 12, true},  {1, 13, true}, {1, 17, true},  {2, 4, true},   {2, 3, false},  {2, 1, true},
    {2, 24, true},  {3, 16, false}, {3, 17, false}, {3, 18, false}, {3, 19, false}, {3, 21, false}};

// Starts as false and red, the same pairing mirror_color keeps later on.
VTree yz3_status(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("color", "red").set("value", "false").set("readonly", "true");
}

// A line that was never read counts as `otherwise`.
bool reads_high(const GPIOModule::Channel& line, bool otherwise) {
  const DigitalIO& readback = line.readback;
  return readback.value.isUnset() ? otherwise : readback.value.get();
}

void mirror_color(StateIO<bool>& io) { io.color.set(io.value.get() ? "green" : "red"); }

}  // namespace

YZ3::YZ3(const VTree& tree)
    : ZEK6(yz3_defaults(tree)),
      expected_line(gpio_1[31]),
      indicator_line(gpio_2[4]),
      ready_line(gpio_0[8]),
      expected_status(yz3_status(this, "expected_status", "Expected")),
      measured_status(yz3_status(this, "measured_status", "Measured")),
      interlock(VTree(this).set("name", "interlock_").set("color", "red").set("value", "false").set("readonly", "true")),
      gpio_poll(member::tree(this, "gpio_poll").set("rate/value", "100").set("hidden", "true")),
      indicator_update(member::tree(this, "indicator_update").set("rate/value", "4").set("hidden", "true")),
      test_button(member::tree(this, "test_button", "Start Test").set("color", "blue")),
      test_status(member::tree(this, "test_status", "Test Status").set("readonly", "true")),
      test_state(member::tree(this, "test_state", "Test State").set("readonly", "true")) {
  GPIOModule* banks[] = {&gpio_0, &gpio_1, &gpio_2, &gpio_3};
  for (std::size_t i = 0; i < kInterlocks; ++i) {
    // Resolves the table entries to channels once. These are plain pointers into the banks, which
    // own the channels.
    interlock_inputs[i] = &(*banks[kYz3Interlocks[i].bank])[kYz3Interlocks[i].channel];
    test_outputs[i] = &(*banks[kYz3TestOutputs[i].bank])[kYz3TestOutputs[i].channel];
  }
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

YZ3::~YZ3() {
  // The services' handlers reach the IOs declared after them.
  for (Service* service : {&gpio_poll, &indicator_update}) {
    // Stop comes before join: the join waits for the service to finish, so the handlers are done
    // before the members they use are destroyed.
    service->Context::stop();
    service->join();
  }
}

// ------------------------------------------------------------------ start

void YZ3::init1() {
  // The base class goes first, so the pads, directions and levels set below are applied after its
  // own.
  ZEK6::init1();
  for (const auto& [pad, value] : kYz3Pads) pin::mux(pad, value);
  resetOutputs();
  resetChildOutputs();
}

void YZ3::resetOutputs() {
  ZEK6::resetOutputs();
  GPIOModule* banks[] = {&gpio_0, &gpio_1, &gpio_2, &gpio_3};
  // Applied after the base class has set its directions, so this table decides for the lines it
  // names.
  for (const Yz3Direction& d : kYz3Directions) (*banks[d.bank])[d.channel].output_enable.value.set(d.output);
}

void YZ3::resetChildOutputs() {
  // Low is the resting level: a high test output opens its interlock. The indicator rests high.
  for (GPIOModule::Channel* output : test_outputs) output->command.value.set(false);
  std::lock_guard<std::mutex> lock(indicator_mutex_);
  indicator_line.command.value.set(true);
}

void YZ3::onInitialized() {
  // Colours are connected before follow copies the first values, so a line that is already high
  // turns its status green at once.
  for (StateIO<bool>* status : {&expected_status, &measured_status})
    status->value.get(EVENT_VALUE_CHANGED).connect([status] { mirror_color(*status); });
  // The banks were read before these subscriptions: a line already at its
  // level never changes again, so its value is copied once here.
  const auto follow = [](GPIOModule::Channel& line, StateIO<bool>& io) {
    line.readback.value.get(EVENT_VALUE_CHANGED).connect([&line, &io] { io.value.set(line.readback.value.get()); });
    if (!line.readback.value.isUnset()) io.value.set(line.readback.value.get());
  };
  follow(expected_line, expected_status);
  // The text and colour of the test are derived from test_state alone, so the test itself sets
  // just the number.
  test_state.value.get(EVENT_VALUE_CHANGED).connect([this] { updateStatusText(); });
  for (std::size_t i = 0; i < kInterlocks; ++i) {
    StateIO<bool>* io = &interlock[i];
    io->value.get(EVENT_VALUE_CHANGED).connect([io] { mirror_color(*io); });
    follow(*interlock_inputs[i], *io);
  }
  // Shown until the first test changes the state.
  test_status.color.set("white");
  test_status.value.set("Null");
  indicator_update.get(Service::EVENT_PROCESS).connect([this] { stepIndicator(); });
  gpio_poll.get(Service::EVENT_PROCESS).connect([this] { poll(); });
  test_button.get(EVENT_IO_PRESSED).connect([this] { requestTest(); });
  // The start-up trip: every interlock opened for a while, the indicator off.
  setIndicator(false);
  setTestOutputs(true);
  // Blocks the thread that raised the event for the whole trip.
  std::this_thread::sleep_for(std::chrono::milliseconds(kStartupTripMs));
  setIndicator(true);
  setTestOutputs(false);
}

// ------------------------------------------------------------------ work

void YZ3::readBanks() {
  for (GPIOModule* bank : {&gpio_0, &gpio_1, &gpio_2, &gpio_3}) bank->readChannels();
}

void YZ3::setIndicator(bool level) {
  // The mutex is not recursive: calling this with the lock already held would deadlock. Code that
  // holds it, such as poll, writes the command directly.
  std::lock_guard<std::mutex> lock(indicator_mutex_);
  indicator_line.command.value.set(level);
}

void YZ3::setTestOutputs(bool level) {
  for (GPIOModule::Channel* output : test_outputs) output->command.value.set(level);
}

// A command that was never set counts as low, so the first inversion drives it high.
bool YZ3::indicatorCommand() const {
  const DigitalIO& command = indicator_line.command;
  return !command.value.isUnset() && command.value.get();
}

// A mismatch has to last two polls in a row before it counts: the first sets mismatch_pending, the
// second sets status_mismatch. A single poll in which the levels agree clears both.
void YZ3::poll() {
  readBanks();
  bool all_high = true;
  // An interlock not yet read counts as high, so it does not pull the measured status low by
  // itself.
  for (const GPIOModule::Channel* input : interlock_inputs) all_high = all_high && reads_high(*input, true);
  measured_status.value.set(all_high);
  const bool expected = expected_status.value.get();
  if (expected == measured_status.value.get()) {
    // The flag and the level change under one lock, so stepIndicator sees either the mismatch or
    // the agreed level, never a mix.
    std::lock_guard<std::mutex> lock(indicator_mutex_);
    status_mismatch.store(false);
    mismatch_pending.store(false);
    indicator_line.command.value.set(expected);
  } else if (mismatch_pending.load()) {
    status_mismatch.store(true);
  } else {
    mismatch_pending.store(true);
  }
  // Raised at the end of each poll, whatever the comparison gave, so it first goes high after the
  // banks have been read and judged once.
  ready_line.setOutput(true);
}

void YZ3::stepIndicator() {
  // The flag is looked at under the lock: a poll that clears it and sets the
  // common level is never undone by an inversion decided before it.
  std::lock_guard<std::mutex> lock(indicator_mutex_);
  if (!status_mismatch.load()) return;
  // Inverts the last command on every update while the mismatch stands, which makes the indicator
  // blink at half the update rate.
  indicator_line.command.value.set(!indicatorCommand());
}

void YZ3::requestTest() {
  // State 0 means a test is under way. An unset state means none has run yet, so the request goes
  // on.
  if (!test_state.value.isUnset() && test_state.value.get() == 0) return;
  // Closes the gap between a press and the moment the posted test sets state 0: a second press in
  // that time finds the flag true and is dropped.
  if (test_queued_.exchange(true)) return;
  // Posted rather than called, so the button handler returns without waiting through the settle
  // times of the test.
  boost::asio::post(gpio_poll.ioContext(), [this] {
    runInterruptTest();
    test_queued_.store(false);
  });
}

void YZ3::runInterruptTest() {
  // Commands need time to show on the inputs, so each look waits first and then reads the banks
  // afresh. A full pass takes 16 of these waits, two for each interlock.
  const auto settle = [this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kTestSettleMs));
    readBanks();
  };
  test_state.value.set(0);
  setTestOutputs(false);
  bool passed = true;
  for (std::size_t i = 0; i < kInterlocks && passed; ++i) {
    settle();
    // With every test output low the expected line must be high; otherwise a low after the trip
    // would prove nothing.
    if (!reads_high(expected_line, true)) {
      passed = false;
      break;
    }
    test_outputs[i]->command.value.set(true);
    settle();
    // Opening one interlock must bring down both its own input and the expected line. Either one
    // staying high fails the test.
    if (reads_high(*interlock_inputs[i], false) || reads_high(expected_line, false)) {
      passed = false;
      break;
    }
    // Released before the next one is raised, so each interlock is tested alone.
    test_outputs[i]->command.value.set(false);
  }
  if (passed) {
    test_state.value.set(1);
    setTestOutputs(false);
    return;
  }
  // On failure all interlocks are left open. Setting the mismatch flag makes the indicator blink
  // at once, without the two-poll delay, until a poll finds the levels equal again.
  test_state.value.set(2);
  setTestOutputs(true);
  status_mismatch.store(true);
}

void YZ3::updateStatusText() {
  const unsigned state = test_state.value.get();
  // States 1 and 2 are the two outcomes; any other value, in practice 0, reads as in progress.
  const char* text = state == 1 ? "passed" : state == 2 ? "failed" : "progress";
  const char* color = state == 1 ? "green" : state == 2 ? "red" : "orange";
  // The colour first: a reader that sees the text sees its colour.
  test_status.color.set(color);
  test_status.value.set(text);
}

// ------------------------------------------------------------------ pages

HTML& YZ3::renderValueHTML(HTML& element) const { return element; }

HTML& YZ3::renderChartsHTML(HTML& element) const {
  // Three 25rem columns are wider than the panel on most screens: they wrap
  // rather than squeeze into one another.
  HTML& row = element.addRow("gaps grow-1 justify-center wrap");
  // A wrapped line follows the one above instead of sharing the grown height.
  row.setAttribute("style", "align-content: flex-start;");
  const auto fieldset = [](HTML& parent, const char* legend) -> HTML& {
    HTML& set = parent.addFieldset("", legend);
    // "Test All" sits inside another fieldset of the same width.
    set.setAttribute("style", "width: 25rem; max-width: 100%;");
    set.addClass("bp5-inline compact");
    return set;
  };
  const auto style = [](HTML& shown) {
    shown.setAttribute("style", "width: 25rem;");
    shown.addClass("bp5-inline compact");
  };
  HTML& system = fieldset(row.addColumn("gaps"), "System Status");
  style(expected_status.renderPreviewHTML(system));
  style(measured_status.renderPreviewHTML(system));
  HTML& interlocks = fieldset(row.addColumn("gaps"), "Interlock Status");
  for (const StateIO<bool>& io : interlock) style(io.renderPreviewHTML(interlocks));
  HTML& test = fieldset(row.addColumn("gaps"), "Interrupt Test");
  HTML& all = fieldset(test, "Test All");
  style(test_button.renderInputHTML(all));
  style(test_status.renderPreviewHTML(all));
  // The switches are inline elements: one under another in a column.
  HTML& switches = test.addColumn("gaps");
  // Switch "Test 1" commands test_outputs[0], the partner of the first interlock. These write the
  // outputs directly, without the steps of the interrupt test.
  for (std::size_t i = 0; i < kInterlocks; ++i)
    style(test_outputs[i]->command.renderFormGroupHTML(switches, "Test " + std::to_string(i + 1)));
  return element;
}

HTML& YZ3::renderLinksHTML(HTML& element) const {
  HTML& plot = element.addDiv("");
  plot.setAttribute("path", getPath() + "/plot")
      .setAttribute("icon", "timeline-line-chart")
      .setAttribute("label", "Time Series Plot");
  renderChartsHTML(plot);
  // Names AM335X explicitly, so this version is run rather than one ZEK6 may define.
  return AM335X::renderLinksHTML(element);
}

HTML& YZ3::renderConfigurationHTML(HTML& element) const {
  HTML& digital = element.addSection("", "Digital Inputs and Outputs", "segmented-control");
  HTML& row = digital.addRow("gaps");
  HTML& receivers = row.addColumn("gaps width-half-fill");
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (const Node* pin : {static_cast<const Node*>(&fr1), static_cast<const Node*>(&fr2), static_cast<const Node*>(&fr3)})
    pin->renderDetailsHTML(receivers);
  HTML& transmitters = row.addColumn("gaps width-half-fill");
  for (const Node* pin : {static_cast<const Node*>(&ft1), static_cast<const Node*>(&ft2), static_cast<const Node*>(&ft3)})
    pin->renderDetailsHTML(transmitters);
  digital_expansion.renderContentHTML(digital);
  relay_a.renderDetailsHTML(element);
  relay_b.renderDetailsHTML(element);
  return element;
}
