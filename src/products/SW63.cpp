/*
 * Runs a two-channel charge measuring device on an AM335x: it configures the pads, DAC and GPIO
 * lines and hands each channel the ones it works with. The poll thread copies the PRU firmware's
 * tick count into integrating_time, ends a finished run, lets the channels process their blocks of
 * shared RAM and regulates the heater. Button presses lead to startPause() and reset(), and
 * run_mutex_ keeps these from interleaving with the end-of-run check. The channels do nothing with
 * shared RAM until bindSharedMemory() has given them an address, and a line is tied to its pin
 * only in init3().
 */
#include "products/SW63.h"

#include <algorithm>
#include <string>

#include "core/NodeFactory.h"
#include "core/AdminManager.h"
#include "core/net/NetworkManager.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "pru/PRUICSS.h"
#include "pru/SharedWord.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<SW63> SW63_registration("sw63");

// Written over the configuration: another firmware would write no records.
VTree sw63_product_tree(const VTree& tree) {
  return VTree(tree)
      .set("label", "SW63")
      .set("detail", "Dual channel charge measuring device")
      .set("pruss/pru0/install/value", "zorvik_pru0");
}

// A board line: its pad register, its GPIO number (bank x 32 + bit) and its
// initial output level.
VTree sw63_line(Vertex* manager, const char* name, const char* label, std::uint32_t pad, int index, bool value) {
  // Index 68, for example, is bank 2, bit 4, as 2 x 32 + 4; lineBank() and followLine() split it
  // again the same way. The value is only the level to start from: the pin follows it once init3()
  // has connected the line.
  return member::tree(manager, name, label)
      .set("offset/value", std::to_string(pad))
      .set("index/value", std::to_string(index))
      .set("value", value ? "true" : "false");
}

// A front-panel button's state: an input the product only reads.
VTree sw63_input_line(Vertex* manager, const char* name, const char* label, std::uint32_t pad, int index) {
  // No starting value is given, as followLine() fills it in from the pin's readback.
  return member::tree(manager, name, label)
      .set("offset/value", std::to_string(pad))
      .set("index/value", std::to_string(index))
      .set("readonly", "true");
}

// Channels "1" to "3" are the bias supplies and the heater, which the
// product drives itself: a session writing one would bypass the regulation.
VTree sw63_dac(Vertex* bus) {
  return member::tree(bus, "dac", "DAC")
      .set("hidden", "true")
      .set("address/value", "12")
      .set("1/label", "HV power supply A")
      .set("1/readonly", "true")
      .set("2/label", "HV power supply B")
      .set("2/readonly", "true")
      .set("3/label", "Heater")
      .set("3/readonly", "true")
      .set("4/label", "Pulse count discriminator");
}

VTree sw63_channel(Vertex* owner, const char* name, const char* label, const char* color) {
  // label must not be null, as std::string cannot be built from a null pointer. The keys 1 and 2
  // are the names under which the channel creates its two converters, so label A names them A1 and
  // A2.
  const std::string prefix(label);
  return member::tree(owner, name, label)
      .set("color", color)
      .set("hidden", "true")
      .set("1/label", prefix + "1")
      .set("2/label", prefix + "2");
}

VTree sw63_hidden(Vertex* owner, const char* name, const char* label = nullptr) {
  return member::tree(owner, name, label).set("hidden", "true");
}

VTree sw63_value(Vertex* owner, const char* name, const char* label, const char* value) {
  return member::tree(owner, name, label).set("value", value);
}

// The McASP0 pads the firmware uses: mode 5 with the receiver, then mode 6
// with the pull enabled and no receiver.
constexpr std::uint32_t kReceiverPads[] = {0x44E109AC, 0x44E10990, 0x44E10994, 0x44E10998, 0x44E1099C};
constexpr std::uint32_t kPulledPads[] = {0x44E109A4, 0x44E109A8};

}  // namespace

// C++ builds members in the order the class declares them, not in the order of this list. The GPIO
// lines and the DAC have to exist before a and b, whose constructors take references to them. The
// DAC's array counts from 0, so dac.channels[2], used for the heater, is the channel labelled 3.
SW63::SW63(const VTree& tree)
    : AM335X(sw63_product_tree(tree)),
      display(sw63_hidden(this, "display")
                  .set("opengl/red_blue_swap/value", "true")
                  .set("opengl/red_blue_swap/hidden", "true")),
      poll(sw63_hidden(this, "poll").set("rate/value", "500")),
      pru_clock(member::tree(&i2c2, "pru_clock", "PRU Clock").set("clock/value", "25000")),
      dac(sw63_dac(&i2c2)),
      board_power(sw63_line(&gpio, "board_power", nullptr, 0x44E10898, 68, true)),
      fan_control(sw63_line(&gpio, "fan_control", nullptr, 0x44E1089C, 69, true)),
      dac_reset(sw63_line(&gpio, "dac_reset", nullptr, 0x44E10814, 37, true)),
      hv_enable_ab(sw63_line(&gpio, "hv_enable_ab", nullptr, 0x44E10840, 48, false)),
      hv_enable_cd(sw63_line(&gpio, "hv_enable_cd", nullptr, 0x44E1084C, 51, false)),
      sig_ab(sw63_line(&gpio, "sig_ab", "Signal off A", 0x44E10874, 31, false)),
      cal_ab(sw63_line(&gpio, "cal_ab", "Calibration current A", 0x44E10954, 3, false)),
      cap_ab(sw63_line(&gpio, "cap_ab", "Capacitor A", 0x44E10870, 30, false)),
      a_s1(sw63_line(&gpio, "a_s1", "A switch 1", 0x44E10818, 38, false)),
      a_s2(sw63_line(&gpio, "a_s2", "A switch 2", 0x44E10808, 34, false)),
      b_s1(sw63_line(&gpio, "b_s1", "B switch 1", 0x44E1081C, 39, false)),
      b_s2(sw63_line(&gpio, "b_s2", "B switch 2", 0x44E1080C, 35, false)),
      sig_cd(sw63_line(&gpio, "sig_cd", "Signal off B", 0x44E10844, 49, false)),
      cal_cd(sw63_line(&gpio, "cal_cd", "Calibration current B", 0x44E10950, 2, false)),
      cap_cd(sw63_line(&gpio, "cap_cd", "Capacitor B", 0x44E10878, 60, false)),
      c_s1(sw63_line(&gpio, "c_s1", "C switch 1", 0x44E10810, 36, false)),
      c_s2(sw63_line(&gpio, "c_s2", "C switch 2", 0x44E10800, 32, false)),
      d_s1(sw63_line(&gpio, "d_s1", "D switch 1", 0x44E10804, 33, false)),
      d_s2(sw63_line(&gpio, "d_s2", "D switch 2", 0x44E1087C, 61, false)),
      reset_button_state(sw63_input_line(&gpio, "reset_button_state", "Reset Button State", 0x44E10890, 66)),
      reset_button_led(sw63_line(&gpio, "reset_button_led", "Reset Button LED", 0x44E10884, 63, false)),
      start_button_state(sw63_input_line(&gpio, "start_button_state", "Start Button State", 0x44E10880, 62)),
      start_button_led(sw63_line(&gpio, "start_button_led", "Start Button LED", 0x44E10894, 67, false)),
      a(sw63_channel(this, "a", "A", "blue"), cap_ab, sig_ab, cal_ab, hv_enable_ab, dac.channels[0], temperature),
      b(sw63_channel(this, "b", "B", "red"), cap_cd, sig_cd, cal_cd, hv_enable_cd, dac.channels[1], temperature),
      charge_primary(sw63_value(this, "charge_primary", "Focus", "true")),
      pw_change(sw63_value(this, "pw_change", "Set Admin Password", "false")),
      pw_primary(sw63_hidden(this, "pw_primary", "Password")),
      pw_propose(sw63_hidden(this, "pw_propose", "Change Password").set("value", "")),
      pw_confirm(sw63_hidden(this, "pw_confirm", "Confirm Password").set("value", "")),
      pw_verify(sw63_hidden(this, "pw_verify", "Enter Admin Password").set("value", "")),
      start_pause_button(member::tree(this, "start_pause_button")),
      reset_button(member::tree(this, "reset_button")),
      halt(sw63_hidden(this, "halt").set("value", "false")),
      integrating(sw63_hidden(this, "integrating").set("value", "false")),
      acquisition_time(member::tree(this, "acquisition_time").set("value", "10.0").set("units", "s")),
      integrating_time(
          member::tree(this, "integrating_time").set("value", "0").set("units", "s").set("readonly", "true")),
      temperature(sw63_hidden(this, "temperature").set("units", "°C").set("format", ".2f").set("readonly", "true")),
      temperature_target(
          sw63_hidden(this, "temperature_target").set("units", "°C").set("value", "34.0").set("store", "config")),
      calibrating(sw63_hidden(this, "calibrating").set("value", "false")),
      calibrating_time(
          sw63_hidden(this, "calibrating_time").set("value", "0").set("units", "s").set("readonly", "true")),
      pulse_count_enable(member::tree(this, "pulse_count_enable").set("value", "false")),
      pulse_count_discriminator(member::tree(this, "pulse_count_discriminator")
                                    .set("value", "1.8")
                                    .set("units", "V")
                                    .set("readonly", "true")),
      external_calibration(member::tree(this, "external_calibration").set("value", "false")),
      calibration_current(member::tree(this, "calibration_current").set("value", "2.5e-8").set("units", "A")),
      current_ratio_ab(member::tree(this, "current_ratio_ab", "Current Ratio A/B")),
      charge_ratio_ab(member::tree(this, "charge_ratio_ab", "Charge Ratio A/B")),
      screen_page(member::tree(this, "screen_page").set("value", "home")),
      hv_supply_a(dac.channels[0]),
      hv_supply_b(dac.channels[1]),
      heater(dac.channels[2]),
      channels{&a, &b} {
  // With a gain of 10, an error of 0.1 degree already brings the proportional part to the upper
  // output limit of 1.0. The lower limit of 0 suits a heater, which cannot cool.
  temperature_loop.kp = 10.0;
  temperature_loop.ki = 0.003;
  temperature_loop.output_limits = {true, 0.0, 1.0};
  temperature_loop.integral_limits = {true, 0.0, 0.2};

  // Covers shared RAM that is already there when the poll thread starts; the next handler covers
  // RAM that is cleared later.
  poll.get(EVENT_CONTEXT_THREAD_ENTERED).connect([this] { bindSharedMemory(); });
  // A reprogrammed PRU clears the shared RAM under a running service.
  pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { bindSharedMemory(); });
  poll.get(Service::EVENT_PROCESS).connect([this] { processCycle(); });
  // These two take the same path as the front-panel buttons, which init3() connects to the same
  // methods.
  start_pause_button.get(EVENT_IO_PRESSED).connect([this] { startPause(); });
  reset_button.get(EVENT_IO_PRESSED).connect([this] { reset(); });
  // halt acts on the channels' hold directly: integrating keeps its value, and releasing halt
  // writes no new duration, unlike a start through startPause().
  halt.get(EVENT_VALUE_CHANGED).connect([this] { setHold(halt.isTrue()); });
  // The LED follows integrating itself, so it also goes out when processCycle() ends a run.
  integrating.get(EVENT_VALUE_CHANGED).connect([this] { start_button_led.value.set(integrating.isTrue()); });

  pinMuxI2C2();
  pinMuxLCD();
  // 0x25 is 0x20, the receiver enable bit, plus mode 5. In 0x06 that bit is clear, which leaves
  // mode 6. Bit 3, which would turn the pull off, is clear in both.
  for (std::uint32_t pad : kReceiverPads) pin::mux(pad, 0x25);
  for (std::uint32_t pad : kPulledPads) pin::mux(pad, 0x06);
}

SW63::~SW63() {
  // The poll thread reads the channels and the display thread draws them:
  // both stop before the members go.
  poll.Context::stop();
  // The thread may still be inside processCycle() after the stop request, so the join has to
  // finish before a and b are destroyed.
  poll.join();
  display.refresh.Context::stop();
  display.refresh.join();
}

void SW63::init3() {
  AM335X::init3();
  // The lines' indexes are configured by now.
  for (GPIO* line : {&board_power, &fan_control, &dac_reset, &hv_enable_ab, &hv_enable_cd, &sig_ab, &cal_ab, &cap_ab,
                     &a_s1, &a_s2, &b_s1, &b_s2, &sig_cd, &cal_cd, &cap_cd, &c_s1, &c_s2, &d_s1, &d_s2,
                     &reset_button_led, &start_button_led})
    followLine(*line, false);
  // The two buttons are inputs: here the pin sets the line's value, not the other way round.
  followLine(reset_button_state, true);
  followLine(start_button_state, true);
  // Connected after followLine(), so the first copy of the pin level made there comes before this
  // handler exists. A release changes the value to false and starts nothing.
  start_button_state.get(EVENT_VALUE_CHANGED).connect([this] {
    if (start_button_state.isTrue()) startPause();
  });
  reset_button_state.get(EVENT_VALUE_CHANGED).connect([this] {
    if (reset_button_state.isTrue()) reset();
  });
}

// Finds the GPIO module that holds a line, or returns null for an index outside the four banks.
// With 32 channels in a bank the valid indexes run from 0 to 127, and 68 / 32 picks gpio_2. The
// range test has to come before the division, as its result indexes the array.
GPIOModule* SW63::lineBank(const GPIO& line) {
  GPIOModule* const banks[] = {&gpio_0, &gpio_1, &gpio_2, &gpio_3};
  const int index = line.index.value.get();
  if (index < 0 || index >= 4 * static_cast<int>(GPIOModule::kChannels)) return nullptr;
  return banks[index / GPIOModule::kChannels];
}

// Ties a line to its pin in one direction. The handlers keep a reference to the line and a pointer
// to the channel, so both must live as long as the connections. Either direction copies at once,
// on a change, and when the bank reports ready, which covers a module that comes up after this
// call. A line without a bank is left unconnected.
void SW63::followLine(GPIO& line, bool input) {
  GPIOModule* bank = lineBank(line);
  if (!bank) return;
  GPIOModule::Channel* channel = &(*bank)[line.index.value.get() % GPIOModule::kChannels];
  if (input) {
    // An unset readback is skipped, so the line does not take a level that has not been read yet.
    auto follow = [&line, channel] {
      if (!channel->readback.isUnset()) line.value.set(channel->readback.isTrue());
    };
    channel->readback.get(EVENT_VALUE_CHANGED).connect(follow);
    bank->get(GPIOModule::EVENT_READY).connect(follow);
    follow();
    return;
  }
  // The comparison works as an exclusive or: a true value gives output true on a plain line and
  // false on an inverted one. An unset line leaves the output alone.
  auto drive = [&line, channel] {
    if (!line.isUnset()) channel->setOutput(line.value.get() != line.inverted.isTrue());
  };
  line.get(EVENT_VALUE_CHANGED).connect(drive);
  bank->get(GPIOModule::EVENT_READY).connect(drive);
  drive();
}

// Gives each channel the start of its own block. With no shared RAM it returns early and leaves
// earlier bindings as they are.
void SW63::bindSharedMemory() {
  std::uint8_t* ram = pruss.shared_ram.load(std::memory_order_acquire);
  if (!ram) return;
  a.bind(ram + kChannelABlock);
  b.bind(ram + kChannelBBlock);
}

void SW63::setHold(bool flag) {
  for (SW63Channel* channel : channels) channel->setHold(flag);
}

void SW63::setDuration(double seconds) {
  for (SW63Channel* channel : channels) channel->setDuration(seconds);
}

// Both channels must have run their count down to 0. A channel without a block reports false, so
// it cannot end a run.
bool SW63::isComplete() const { return a.isComplete() && b.isComplete(); }

// Data in one channel is enough, but not during a run. processCycle() lights the reset LED by the
// same test.
bool SW63::canReset() const {
  if (integrating.isTrue()) return false;
  return a.hasData() || b.hasData();
}

// Turns a run on or off. The lock spans the whole sequence because setHold(true) cuts the
// remaining count to 1: if the poll thread saw it reach 0 before the toggle, it would clear
// integrating, and the toggle would then switch it back on.
void SW63::startPause() {
  std::lock_guard<std::mutex> lock(run_mutex_);
  if (integrating.isTrue() || integrating.isUnset()) {
    setHold(true);
  } else {
    // The hold must come before setDuration(), as it would otherwise cut the new count to 1. With
    // 10.0 s wanted and 4.0 s already done, 6.0 s are written, and only then is the hold released.
    setHold(true);
    setDuration(acquisition_time.value.get() - integrating_time.value.get());
    setHold(false);
  }
  integrating.toggle();
}

void SW63::reset() {
  // std::mutex is not recursive, so a handler triggered while it is held, for example by a change
  // of integrating, must not call startPause() or reset().
  std::lock_guard<std::mutex> lock(run_mutex_);
  for (SW63Channel* channel : channels) channel->reset();
  integrating_time.reset();
  if (!reset_button_led.isFalse()) reset_button_led.value.set(false);
}

// One turn of the poll service. Without shared RAM the time, run state, channels and heater stay
// as they are, and only the reset LED is refreshed.
void SW63::processCycle() {
  if (std::uint8_t* ram = pruss.shared_ram.load(std::memory_order_acquire)) {
    // The time is worked out anew from the firmware's total and not added up here, so a late or
    // skipped cycle loses none of it.
    const std::uint32_t ticks = pru::shared_word<std::uint32_t>(ram, kRunTicks).load(std::memory_order_relaxed);
    integrating_time.value.set(ticks * kTickSeconds);
    {
      // The check and the write share one lock, so startPause() cannot begin a new run between
      // them and have it ended at once.
      std::lock_guard<std::mutex> lock(run_mutex_);
      if (isComplete() && integrating.isTrue()) integrating.value.set(false);
    }
    // The channels go first, so the mean below is taken after this cycle's converter processing.
    for (SW63Channel* channel : channels) channel->process();
    const double mean = (a.converter_1.temperature.value.get() + a.converter_2.temperature.value.get() +
                         b.converter_1.temperature.value.get() + b.converter_2.temperature.value.get()) /
                        4.0;
    temperature.smooth(mean, 0.2);
    const double output = temperature_loop.step(temperature_target.value.get(), temperature.value.get());
    // Maps the loop's 0 to 1 onto -10 to 10: 0 gives -10, 0.25 gives -5 and 1 gives 10. No heat is
    // therefore -10, not 0.
    heater.value.set(std::clamp(20.0 * output - 10.0, -10.0, 10.0));
  }
  const bool led = integrating.isTrue() ? false : (a.hasData() || b.hasData());
  reset_button_led.value.set(led);
}

// --- local display ---------------------------------------------------------------------

void SW63::renderScreen(ScreenGUI& gui) {
  gui.applyColors().applyMetrics();
  // Its default page before anything set it.
  const bool home = screen_page.value.get() == "home";
  // The widths 0.44, 0.18, 0.18 and 0.20 add up to 1, so a change to one has to be made up in the
  // others.
  gui.rowTemplate(
      {{0.44f,
        [this, &gui] {
          // Reads like 3.2/10.0s with a time limit, and just 3.2s when acquisition_time is 0 or
          // below.
          std::string text = ScreenGUI::format("{:.1f}", integrating_time.value.get());
          const double limit = acquisition_time.value.get();
          if (limit > 0) text += "/" + ScreenGUI::format("{:.1f}", limit);
          gui.button(text + "s");
        }},
       {0.18f, [&gui] { gui.button("Hold"); }},
       {0.18f, [&gui] { gui.button("Runs"); }},
       {0.20f,
        [this, &gui, home] {
          // home was read before the row was drawn, so a press shows on the next frame and this
          // one finishes with the page it began.
          if (gui.button(home ? "Config" : "Home")) screen_page.value.set(home ? "config" : "home");
        }}},
      0);
  if (home) {
    a.renderScreen(gui);
    gui.rowDynamic(0, 1);
    b.renderScreen(gui);
    return;
  }
  renderConfigurationPage(gui);
}

void SW63::renderConfigurationPage(ScreenGUI& gui) {
  // net and admin may be null; the buttons then show their caption with nothing after it.
  const std::string host = net ? net->hostname.value.get() : std::string();
  const std::string address = net ? net->primary_address_message.value.get() : std::string();
  const std::string serial = admin ? admin->serial.value.get() : std::string();
  const std::string version = admin ? admin->version.value.get() : std::string();
  gui.rowDynamic(1, 5).spacer();
  gui.rowDynamic(2, 0);
  gui.button(ScreenGUI::format("Name {}", host));
  gui.button(ScreenGUI::format("IP {}", address));
  gui.button(ScreenGUI::format("Serial {}", serial));
  gui.button(ScreenGUI::format("Version {}", version));
  gui.rowDynamic(1, 5).spacer();
  gui.rowDynamic(2, 0);
  gui.button("Administration");
  gui.button("Detector Library");
  // Each press flips both lines from where they stand: signal off true with calibration false
  // becomes false with true, and a second press restores them.
  if (gui.button("Calibration A")) {
    a.signal_off_line.toggle();
    a.calibration_line.toggle();
  }
  if (gui.button("Calibration B")) {
    b.signal_off_line.toggle();
    b.calibration_line.toggle();
  }
}

// --- browser ---------------------------------------------------------------------------

HTML& SW63::renderContentHTML(HTML& element) const {
  // Both previews go into one new column, but the element passed in is returned, so what a caller
  // adds to the result lands outside that column.
  HTML& column = element.addColumn("gaps");
  a.renderPreviewHTML(column);
  b.renderPreviewHTML(column);
  return element;
}
