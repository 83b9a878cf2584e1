#include <cmath>
#include <initializer_list>
#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "devices/PWMModule.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/mio.h"
#include "std/platform/registers.h"

namespace {

NodeFactory::Registration<PWMModule> pwm_module_registration("pwm_module");

struct PwmOption {
  const char* name;
  const char* label;
  const char* icon;
  std::uint16_t code;
};

constexpr PwmOption kPwmModes[] = {
    {"up_count", "Up Count", "trending-up", 0}, {"down_count", "Down Count", "trending-down", 1}, {"freeze", "Freeze", "stop", 3}};
constexpr PwmOption kHighSpeedDividers[] = {
    {"hspclkdiv_1", "/1", nullptr, 0},   {"hspclkdiv_2", "/2", nullptr, 1},   {"hspclkdiv_4", "/4", nullptr, 2},
    {"hspclkdiv_6", "/6", nullptr, 3},   {"hspclkdiv_8", "/8", nullptr, 4},   {"hspclkdiv_10", "/10", nullptr, 5},
    {"hspclkdiv_12", "/12", nullptr, 6}, {"hspclkdiv_14", "/14", nullptr, 7}};
constexpr PwmOption kClockDividers[] = {
    {"clkdiv_1", "/1", nullptr, 0},   {"clkdiv_2", "/2", nullptr, 1},   {"clkdiv_4", "/4", nullptr, 2},
    {"clkdiv_8", "/8", nullptr, 3},   {"clkdiv_16", "/16", nullptr, 4}, {"clkdiv_32", "/32", nullptr, 5},
    {"clkdiv_64", "/64", nullptr, 6}, {"clkdiv_128", "/128", nullptr, 7}};

template <std::size_t N>
std::uint16_t pwm_code(const SelectIO& select, const PwmOption (&table)[N], std::uint16_t otherwise) {
  const std::string name = select.getSelectedName();
  for (const PwmOption& option : table)
    if (name == option.name) return option.code;
  return otherwise;
}

double pwm_prescale(std::uint16_t high_speed, std::uint16_t clock) {
  return (high_speed == 0 ? 1.0f : 2.0f * high_speed) * float(1u << clock);
}

// To 32 bits with saturation, negative and not a number as 0.
std::uint32_t pwm_saturate(double value) {
  if (!(value >= 0)) return 0;
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(value);
}

VTree pwm_module_defaults(const VTree& tree) {
  return VTree()
      .set("detail",
           "Pulse Width Modulation (PWM) Module. This module provides a PWM signal for controlling motor speed, LED "
           "brightness, and other applications.")
      .set("register_size/value", 96)
      .set("register_size/hidden", "true")
      .set("register_offset/hidden", "true")
      .merge(tree);
}

}  // namespace

PWMModule::PWMModule(const VTree& tree)
    : RegisterComponent(pwm_module_defaults(tree)),
      tbprd(member::tree(this, "tbprd", "TBPRD", "Value of TBPRD register.").set("readonly", "true").set("value", 3)),
      duty_cycle_resolution(member::tree(this, "duty_cycle_resolution", "Duty Cycle Resolution")
                                .set("value", 0.1)
                                .set("units", "%")
                                .set("format", ".3f")
                                .set("readonly", "true")),
      pwm_channel_a(member::tree(this, "pwm_channel_a", "PWM Channel A", "Enable Output for PWM channel A")
                        .set("value", "true")),
      invert_channel_a(member::tree(this, "invert_channel_a", "Invert Channel A", "Invert Output for PWM channel A")
                           .set("value", "false")),
      duty_cycle_a(member::tree(this, "duty_cycle_a", "Duty Cycle", "Duty Cycle Channel A").set("value", 0).set("units", "%")),
      pwm_channel_b(member::tree(this, "pwm_channel_b", "PWM Channel B", "Enable Output for PWM channel B")
                        .set("value", "true")),
      invert_channel_b(member::tree(this, "invert_channel_b", "Invert Channel B", "Invert Output for PWM channel B")
                           .set("value", "false")),
      duty_cycle_b(member::tree(this, "duty_cycle_b", "Duty Cycle", "Duty Cycle Channel B").set("value", 0).set("units", "%")),
      frequency(member::tree(this, "frequency", "PWM Frequency").set("value", 100000).set("units", "Hz")),
      mode(member::tree(this, "mode", "PWM Mode").set("value", "up_count")),
      register_mode(member::tree(this, "register_mode", "Register Load",
                                 "Choose to access Shadow Register or Active Register.")
                        .set("value", 1)
                        .set("readonly", "true")),
      hspclkdiv(member::tree(this, "hspclkdiv", "HSPCLKDIV", "High-Speed Time-base Clock Prescale Bits.")
                    .set("value", "hspclkdiv_1")),
      clkdiv(member::tree(this, "clkdiv", "CLKDIV", "Time-base Clock Prescale Bits").set("value", "clkdiv_1")) {
  auto add_options = [this](SelectIO& select, const auto& table) {
    for (const PwmOption& option : table) {
      VTree tree = member::tree(&select, option.name, option.label);
      if (option.icon) tree.set("icon", option.icon);
      options_.push_back(std::make_unique<ButtonIO>(tree));
    }
  };
  add_options(mode, kPwmModes);
  add_options(hspclkdiv, kHighSpeedDividers);
  add_options(clkdiv, kClockDividers);
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  get(EVENT_NODE_STOPPING).connect([this] {
    pwm_channel_a.value.set(false);
    pwm_channel_b.value.set(false);
  });
}

PWMModule::~PWMModule() = default;

std::uint16_t PWMModule::counterMode() const { return pwm_code(mode, kPwmModes, 3); }
std::uint16_t PWMModule::highSpeedDivider() const { return pwm_code(hspclkdiv, kHighSpeedDividers, 0); }
std::uint16_t PWMModule::clockDivider() const { return pwm_code(clkdiv, kClockDividers, 0); }

std::uint16_t PWMModule::timeBaseControl() const {
  return static_cast<std::uint16_t>((counterMode() & 3) | ((register_mode.value.get() & 1) << 3) | (3 << 4) |
                                    ((highSpeedDivider() & 7) << 7) | ((clockDivider() & 7) << 10));
}

std::uint16_t PWMModule::actionWord(unsigned zero, unsigned period, unsigned compare_a_up, unsigned compare_a_down,
                                    unsigned compare_b_up, unsigned compare_b_down) {
  return static_cast<std::uint16_t>((zero & 3) | (period & 3) << 2 | (compare_a_up & 3) << 4 |
                                    (compare_a_down & 3) << 6 | (compare_b_up & 3) << 8 | (compare_b_down & 3) << 10);
}

std::uint16_t PWMModule::action(const DigitalIO& enable, const DigitalIO& invert, bool channel_b) const {
  enum { NOTHING, CLEAR, SET };
  auto mode_is = [this](const char* text) { return !mode.value.isUnset() && mode.value.get() == text; };
  const std::uint16_t off = actionWord(CLEAR, CLEAR, CLEAR, CLEAR, CLEAR, CLEAR);
  if (mode_is("freeze")) return off;
  if (!enable.value.isUnset() && !enable.value.get()) return off;
  const bool plain = !invert.value.isUnset() && !invert.value.get();
  if (mode_is("up_count")) {
    const unsigned zero = plain ? SET : CLEAR, match = plain ? CLEAR : SET;
    return channel_b ? actionWord(zero, NOTHING, NOTHING, NOTHING, match, NOTHING)
                     : actionWord(zero, NOTHING, match, NOTHING, NOTHING, NOTHING);
  }
  if (mode_is("down_count")) {
    const unsigned zero = plain ? CLEAR : SET, match = plain ? SET : CLEAR;
    return channel_b ? actionWord(zero, NOTHING, NOTHING, NOTHING, NOTHING, match)
                     : actionWord(zero, NOTHING, NOTHING, match, NOTHING, NOTHING);
  }
  return 0;
}

std::uint16_t PWMModule::actionA() const { return action(pwm_channel_a, invert_channel_a, false); }
std::uint16_t PWMModule::actionB() const { return action(pwm_channel_b, invert_channel_b, true); }

void PWMModule::writeCompare(std::uint32_t offset, const AnalogIO& duty_cycle, const char* name) {
  const double compare = (tbprd.value.get() + 1.0) * (duty_cycle.value.get() * 0.01);
  if (!write16(offset, static_cast<std::uint16_t>(pwm_saturate(compare)))) LOG("Error: Can't write ", name);
}

void PWMModule::writeCompareA() { writeCompare(CMPA, duty_cycle_a, "CMPA"); }

void PWMModule::writeCompareB() { writeCompare(CMPB, duty_cycle_b, "CMPB"); }

void PWMModule::writePeriod() {
  if (!write16(TBPRD, tbprd.value.get())) LOG("Error: Can't write TBPRD");
}

void PWMModule::updateActionA() {
  if (!write16(AQCTLA, actionA())) LOG("Error: Can't write AQCTLA");
}

void PWMModule::updateActionB() {
  if (!write16(AQCTLB, actionB())) LOG("Error: Can't write AQCTLB");
}

void PWMModule::updateTimeBase() {
  if (!write16(TBCTL, timeBaseControl())) LOG("Error: Can't write TBCTL");
  updatePeriod();
}

void PWMModule::updatePeriod() {
  const float prescale = static_cast<float>(pwm_prescale(highSpeedDivider(), clockDivider()));
  const double wanted = frequency.value.get();
  const std::uint32_t count = pwm_saturate(1e8 / (double(prescale) * wanted));
  duty_cycle_resolution.value.set(static_cast<double>(100.0f / static_cast<float>(count)));
  const std::uint32_t counts = static_cast<std::int32_t>(count) < 1 ? 1u : count;
  if (counts - 1 > 0xFFFF) {
    // The period register has 16 bits: the module would run at another
    // frequency than asked. Name the smallest prescale that fits.
    double needed = 0;
    for (std::uint16_t h = 0; h < 8; ++h)
      for (std::uint16_t c = 0; c < 8; ++c) {
        const double p = pwm_prescale(h, c);
        if (1e8 / (p * wanted) - 1 <= 65535.0 && (needed == 0 || p < needed)) needed = p;
      }
    if (needed > 0) {
      LOG("Error: ", getPath(), " PWM frequency ", wanted, " Hz needs a prescale of ", needed, ", not ", prescale,
          ": the period does not fit TBPRD");
    } else {
      LOG("Error: ", getPath(), " PWM frequency ", wanted, " Hz is below what any prescale reaches");
    }
  }
  tbprd.value.set(static_cast<unsigned short>(counts - 1));
}

void PWMModule::writeClockControl(std::uint32_t value) {
  mio::with_mapping(8192, kControlModule, [value](mio::Address& address) { reg::write32(address + kPwmssCtrl, value); });
}

void PWMModule::enableClock() { writeClockControl(7); }
void PWMModule::disableClock() { writeClockControl(0); }

void PWMModule::updateOutputs() {
  if (!pwm_channel_a.value.get() && !pwm_channel_b.value.get()) {
    updateActionA();
    updateActionB();
    disableClock();
    return;
  }
  updateTimeBase();
  writePeriod();
  writeCompareA();
  writeCompareB();
  updateActionA();
  updateActionB();
  enableClock();
}

void PWMModule::onInitialized() {
  duty_cycle_a.get(EVENT_VALUE_CHANGED).connect([this] { writeCompareA(); });
  writeCompareA();
  duty_cycle_b.get(EVENT_VALUE_CHANGED).connect([this] { writeCompareB(); });
  writeCompareB();
  pwm_channel_a.get(EVENT_VALUE_CHANGED).connect([this] { updateOutputs(); });
  pwm_channel_b.get(EVENT_VALUE_CHANGED).connect([this] { updateOutputs(); });
  updateOutputs();
  invert_channel_a.get(EVENT_VALUE_CHANGED).connect([this] { updateActionA(); });
  updateActionA();
  invert_channel_b.get(EVENT_VALUE_CHANGED).connect([this] { updateActionB(); });
  updateActionB();
  writePeriod();
  tbprd.get(EVENT_VALUE_CHANGED).connect([this] {
    writePeriod();
    writeCompareA();
    writeCompareB();
  });
  frequency.get(EVENT_VALUE_CHANGED).connect([this] { updatePeriod(); });
  updateTimeBase();
  mode.get(EVENT_VALUE_CHANGED).connect([this] {
    updateActionA();
    updateActionB();
    updateTimeBase();
  });
  hspclkdiv.get(EVENT_VALUE_CHANGED).connect([this] { updateTimeBase(); });
  clkdiv.get(EVENT_VALUE_CHANGED).connect([this] { updateTimeBase(); });
}

HTML& PWMModule::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps");
  for (const IOBase* io : std::initializer_list<const IOBase*>{&mode, &frequency, &duty_cycle_resolution})
    io->renderPreviewHTML(column).addClass("bp5-inline compact");
  HTML& prescale = column.addSection("", "Prescale", "divide");
  hspclkdiv.renderPreviewHTML(prescale).addClass("bp5-inline compact");
  clkdiv.renderPreviewHTML(prescale).addClass("bp5-inline compact");
  HTML& a = column.addSection("", "PWM Channel A", "pulse");
  duty_cycle_a.renderPreviewHTML(a).addClass("bp5-inline compact");
  pwm_channel_a.renderFormGroupHTML(a, "Enable Output");
  invert_channel_a.renderFormGroupHTML(a, "Invert Output");
  HTML& b = column.addSection("", "PWM Channel B", "pulse");
  duty_cycle_b.renderPreviewHTML(b).addClass("bp5-inline compact");
  pwm_channel_b.renderFormGroupHTML(b, "Enable Output");
  invert_channel_b.renderFormGroupHTML(b, "Invert Output");
  return element;
}
