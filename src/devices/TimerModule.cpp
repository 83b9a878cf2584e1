/*
 * Presents the registers of a hardware timer as settings and fills them from presets for a clock,
 * a PWM output or a counter. When the registers are mapped, onMapped first reads them into the
 * members and then connects handlers that write later member changes back. The presets rely on
 * this: they stop the timer, set members and start it again, and the handlers carry the values to
 * the hardware. Control bits travel together in one word, so the members behind it must be in step
 * with the register before one of them is changed.
 */
#include "devices/TimerModule.h"

#include <cmath>
#include <initializer_list>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<TimerModule> timer_module_registration("timer_module");

// Single-bit flags of the control register. The trigger mode is a two-bit field at bits 10 and 11,
// so controlValue and readControl shift it by hand.
constexpr std::uint32_t kTclrST = 1u << 0, kTclrAR = 1u << 1, kTclrCE = 1u << 6, kTclrSCPWM = 1u << 7, kTclrPT = 1u << 12,
                        kTclrCaptMode = 1u << 13, kTclrGpoCfg = 1u << 14;

VTree timer_module_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "time")
      .set("detail",
           "Configure and monitor the timer module. The timer module can be used to generate a clock signal, a pulse "
           "width modulated signal, or as a counter.")
      .set("register_size/value", 4096)
      .set("register_size/hidden", "true")
      .set("register_offset/hidden", "true")
      .merge(tree);
}

VTree timer_setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* units,
                    const char* value) {
  return member::tree(owner, name, label, detail)
      .set("value", value)
      .set("units", units)
      .set("store", "config")
      .set("permissions", "protected");
}

VTree timer_option(Vertex* select, const char* name, const char* label, const char* icon = nullptr,
                   const char* detail = nullptr) {
  VTree tree = member::tree(select, name, label, detail);
  if (icon) tree.set("icon", icon);
  return tree;
}

// Rounded half away from zero, then saturated to 32 bits (negative or not a
// number: 0).
std::uint32_t timer_ticks(double value) {
  double rounded = std::round(value);
  // Negated because a comparison with NaN is false; "rounded < 0" would let NaN through to the
  // cast.
  if (!(rounded >= 0)) return 0;
  // Converting a double beyond the 32-bit range is undefined, so large values and infinity are
  // caught before the cast.
  if (rounded > 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(rounded);
}

// The timer counts up and overflows past 0xFFFFFFFF, so it has to start the wanted number of ticks
// below 2^32: 12000 ticks give 0xFFFFD120. Zero ticks would wrap to a load of 0, the longest
// period, so they become the shortest one, 0xFFFFFFFF.
std::uint32_t timer_load_for(std::uint32_t ticks) { return ticks == 0 ? 0xFFFFFFFFu : 0u - ticks; }

}  // namespace

// No register is touched here; access starts with the mapped event connected in the body.
// clock_frequency and pwm_frequency are both named "frequency" and are told apart by their
// parents, setup_clock and setup_pwm.
TimerModule::TimerModule(const VTree& tree)
    : RegisterComponent(timer_module_defaults(tree)),
      trigger_button([this] {
        VTree button = member::tree(this, "trigger_button", "Trigger",
                                    "Writing in the TTGR register, TCRR will be loaded from TLDR and prescaler counter "
                                    "will be cleared. Reload will be done regardless of the AR field value of TCLR "
                                    "register.")
                           .set("icon", "key-enter");
        button.events().get(EVENT_IO_PRESSED).connect([this] { trigger(); });
        return button;
      }()),
      start_timer(member::tree(this, "start_timer", "Start Timer",
                               "True starts the timer. False stops the timer, only the counter is frozen. In the case "
                               "of one-shot mode selected, this bit is automatically reset by internal logic when the "
                               "counter is overflowed.")),
      auto_reload_mode(member::tree(this, "auto_reload_mode", "Auto Reload Mode",
                                    "Enables the timer to automatically reset after overflow. Otherwise the timer is "
                                    "in one shot mode.")),
      input_enable(member::tree(this, "input_enable", "Input Enable",
                                "If set to true, the timer pin is configured as in input, otherwise it is an output.")),
      capture_mode(member::tree(this, "capture_mode", "Capture Mode",
                                "False = Single capture, True = Capture second event.")),
      compare_enable(member::tree(this, "compare_enable", "Compare Enable",
                                  "Enables comparison mode. Compares timer counter to the compare register.")),
      toggle_mode(member::tree(this, "toggle_mode", "Toggle Mode",
                               "True = Timer output toggles with each event, False = Output is pulsed.")),
      invert_pulse_enable(member::tree(this, "invert_pulse_enable", "Invert Pulse Enable",
                                       "True = Output pulses are negative going, False = Output pulses are positive "
                                       "going.")),
      trigger_mode(member::tree(this, "trigger_mode", "Trigger Mode").set("value", "none")),
      trigger_none(timer_option(&trigger_mode, "none", "None")),
      trigger_overflow(timer_option(&trigger_mode, "overflow", "Overflow")),
      trigger_both(timer_option(&trigger_mode, "both", "Overflow or Match")),
      timer_counter(member::tree(this, "timer_counter", "Timer Counter", "Value of TIMER counter.")),
      timer_load_value(member::tree(this, "timer_load_value", "Timer Load Value",
                                    "Timer counter value loaded on overflow in auto-reload mode or on TTGR write "
                                    "access.")),
      compare_value(member::tree(this, "compare_value", "Compare Value", "Value to be compared to the timer counter.")),
      system_clock(member::tree(this, "system_clock", "System Clock",
                                "The system clock frequency for each timer is configured through the PRCM module by "
                                "setting the correct control registers.")
                       .set("value", 24000000)
                       .set("units", "Hz")),
      setup_enabled(member::tree(this, "setup_enabled", "Enable Setup", "Enable or disable the setup mode.")
                        .set("value", "true")
                        .set("store", "config")
                        .set("permissions", "protected")),
      setup_mode(member::tree(this, "setup_mode", "Setup Mode",
                              "Sets the registers of the timer to a preset or custom configuration.")
                     .set("value", "custom")
                     .set("dropdown/value", "true")
                     .set("store", "config")
                     .set("permissions", "protected")),
      setup_custom(timer_option(&setup_mode, "custom", "Custom", "lab-test")),
      setup_clock(timer_option(&setup_mode, "clock", "Clock", "time", "Create a simple square wave clock output.")),
      clock_frequency(timer_setting(&setup_clock, "frequency", "Clock Frequency",
                                    "Frequency of the clock output in hertz.", "Hz", "1000")),
      setup_pwm(timer_option(&setup_mode, "pwm", "PWM", "lightbulb", "Create a pulse wave modulated output.")),
      pwm_frequency(timer_setting(&setup_pwm, "frequency", "PWM Frequency", "Frequency of the PWM output in hertz.",
                                  "Hz", "1000")),
      pwm_duty_cycle(timer_setting(&setup_pwm, "duty_cycle", "PWM Duty Cycle",
                                   "Duty cycle of the PWM output in percentage of frequency.", "%", "50")),
      setup_stopwatch(timer_option(&setup_mode, "stopwatch", "Stopwatch", "stopwatch",
                                   "Create a stopwatch that counts up to a maximum value.")),
      setup_counter(timer_option(&setup_mode, "counter", "Counter", "sort-numerical",
                                 "Create a counter that counts input clock pulses.")) {
  get(EVENT_REGISTERS_MAPPED).connect([this] { onMapped(); });
}

TimerModule::~TimerModule() = default;

// Builds the whole control word from the members, starting at zero, so bits that no member stands
// for are written as 0. For the clock preset with the other flags off, start, auto reload,
// overflow trigger and toggle give 0x1 + 0x2 + 0x400 + 0x1000 = 0x1403.
std::uint32_t TimerModule::controlValue() const {
  std::uint32_t word = 0;
  if (start_timer.value.get()) word |= kTclrST;
  if (auto_reload_mode.value.get()) word |= kTclrAR;
  if (compare_enable.value.get()) word |= kTclrCE;
  if (invert_pulse_enable.value.get()) word |= kTclrSCPWM;
  // Text other than "overflow" and "both" counts as no trigger.
  std::uint32_t trg = trigger_mode.value.read([](const std::string& mode) -> std::uint32_t {
    if (mode == "overflow") return 1;
    if (mode == "both") return 2;
    return 0;
  });
  word |= trg << 10;
  if (toggle_mode.value.get()) word |= kTclrPT;
  if (capture_mode.value.get()) word |= kTclrCaptMode;
  if (input_enable.value.get()) word |= kTclrGpoCfg;
  return word;
}

std::uint32_t TimerModule::loadValue() const { return timer_load_value.value.get(); }

void TimerModule::setFrequency(const double& frequency) {
  // The timer is stopped first, so that it does not run on a mix of old and new settings.
  start_timer.value.set(false);
  std::uint32_t load = 0xFFFFFFFEu;
  // NaN fails this test and takes the other branch.
  if (frequency <= 6000000.0) {
    toggle_mode.value.set(true);
    // The output toggles at each overflow, so a full wave takes two of them and each lasts half a
    // period. At 24 MHz and 1000 Hz that is 12000 ticks, a load of 0xFFFFD120. A frequency of zero
    // divides to infinity, which saturates to the longest count.
    load = timer_load_for(timer_ticks(system_clock.value.get() * 0.5 / frequency));
  } else {
    // Above 6 MHz (or not a number) the timer overflows every second clock.
    toggle_mode.value.set(false);
  }
  timer_load_value.value.set(load);
  trigger_mode.value.set("overflow");
  auto_reload_mode.value.set(true);
  start_timer.value.set(true);
  // Keeps the setting in step when a caller passes a rate other than the stored one.
  clock_frequency.value.set(frequency);
  // A new load value takes effect at an overflow or a trigger. Without this the counter would
  // first run on from its old position, which can take long with a 32-bit range.
  trigger();
}

// duty is a fraction, not a percentage; applySetup converts the setting.
void TimerModule::setupPWM(const double& frequency, const double& duty) {
  start_timer.value.set(false);
  // Unlike in setFrequency, the count covers a whole period, since the output toggles twice in it:
  // once at the match and once at the overflow. At 24 MHz and 1000 Hz this is 24000 ticks, a load
  // of 0xFFFFA240.
  const std::uint32_t load = timer_load_for(timer_ticks(system_clock.value.get() / frequency));
  timer_load_value.value.set(load);
  timer_counter.value.set(load);
  // Ticks from the reload to the match. Continuing the example with a duty of 0.5: 1 + 23999 x 0.5
  // = 12000.5, cut to 12000, which puts the compare value at 0xFFFFA240 + 12000 = 0xFFFFD120. The
  // added 1 keeps the match one tick past the load when the duty is 0.
  const double high = 1.0 + double(0xFFFFFFFFu - load) * duty;
  // Clamped before the cast, which is undefined outside the 32-bit range. Negative values and NaN
  // fail both tests and become 0.
  const std::uint32_t c = high >= 4294967295.0 ? 0xFFFFFFFFu : high > 0 ? static_cast<std::uint32_t>(high) : 0u;
  compare_value.value.set(load + c);
  auto_reload_mode.value.set(true);
  compare_enable.value.set(true);
  trigger_mode.value.set("both");
  toggle_mode.value.set(true);
  start_timer.value.set(true);
}

void TimerModule::setupCounter() {
  start_timer.value.set(false);
  // A load of 0 gives the full 32-bit range before an overflow, and the trigger below makes the
  // count start there.
  timer_load_value.value.set(0u);
  trigger_mode.value.set("overflow");
  auto_reload_mode.value.set(true);
  start_timer.value.set(true);
  trigger();
}

// Runs once after mapping and again when a setup setting changes. Switching setup off stops the
// timer but leaves the load and compare values alone. The custom mode has no branch, so register
// values set by hand stay in force.
void TimerModule::applySetup() {
  if (!setup_enabled.value.get()) {
    start_timer.value.set(false);
    return;
  }
  if (setup_mode.isSelected(setup_clock)) {
    setFrequency(clock_frequency.value.get());
  } else if (setup_mode.isSelected(setup_pwm)) {
    // The setting is in percent: 50 becomes 0.5.
    setupPWM(pwm_frequency.value.get(), pwm_duty_cycle.value.get() * 0.01);
  } else if (setup_mode.isSelected(setup_counter)) {
    setupCounter();
  }
}

// The member's change handler does the register write, so before onMapped has connected it this
// changes the member alone.
void TimerModule::stop() { start_timer.value.set(false); }

bool TimerModule::setCounter(std::uint32_t value) { return writeCounter(value); }

void TimerModule::writeControl() { write32(TCLR, controlValue()); }

void TimerModule::readControl() {
  std::uint32_t word = 0;
  // On a failed read the members keep their values instead of taking zeros.
  if (!read32(TCLR, word)) return;
  start_timer.value.set((word & kTclrST) != 0);
  auto_reload_mode.value.set((word & kTclrAR) != 0);
  compare_enable.value.set((word & kTclrCE) != 0);
  invert_pulse_enable.value.set((word & kTclrSCPWM) != 0);
  // Reverses the shift in controlValue: 0x1403 >> 10 is 5, and 5 & 3 = 1, so the mode is
  // "overflow". The field value 3 has no name of its own and is shown as "none".
  const std::uint32_t trg = (word >> 10) & 3;
  trigger_mode.value.set(trg == 1 ? "overflow" : trg == 2 ? "both" : "none");
  toggle_mode.value.set((word & kTclrPT) != 0);
  capture_mode.value.set((word & kTclrCaptMode) != 0);
  input_enable.value.set((word & kTclrGpoCfg) != 0);
}

bool TimerModule::readCounter(std::uint32_t& value) const { return read32(TCRR, value); }
bool TimerModule::writeCounter(std::uint32_t value) { return write32(TCRR, value); }
bool TimerModule::writeCounter() { return write32(TCRR, timer_counter.value.get()); }
bool TimerModule::writeLoad() { return write32(TLDR, timer_load_value.value.get()); }
bool TimerModule::writeCompare() { return write32(TMAR, compare_value.value.get()); }
// Restarts the count from the load register and clears the prescaler counter, even when auto
// reload is off.
bool TimerModule::trigger() { return write32(TTGR, 1); }

// Called before the write handler for the load value is connected, so the value read is not sent
// straight back.
bool TimerModule::updateLoad() {
  std::uint32_t value = 0;
  if (!read32(TLDR, value)) return false;
  timer_load_value.value.set(value);
  return true;
}

// Called at mapping and on each evaluation to follow the running counter. onMapped connects no
// write handler to timer_counter, and none should be added without care: each refresh would then
// write a slightly old count back into the running timer.
bool TimerModule::updateCounter() {
  std::uint32_t value = 0;
  if (!read32(TCRR, value)) return false;
  timer_counter.value.set(value);
  return true;
}

void TimerModule::onMapped() {
  // The registers are read before the handlers exist. In the other order, the first member set by
  // readControl would write a control word in which the remaining bits are still defaults,
  // overwriting the register while it is being taken over.
  readControl();
  updateCounter();
  updateLoad();
  // These members share one register, so a change to any of them rewrites the full control word.
  for (IOBase* io : std::initializer_list<IOBase*>{&start_timer, &auto_reload_mode, &input_enable, &capture_mode,
                                                    &compare_enable, &toggle_mode, &invert_pulse_enable,
                                                    &trigger_mode})
    io->get(EVENT_VALUE_CHANGED).connect([this] { writeControl(); });
  timer_load_value.get(EVENT_VALUE_CHANGED).connect([this] { writeLoad(); });
  compare_value.get(EVENT_VALUE_CHANGED).connect([this] { writeCompare(); });
  // These settings describe a preset and not a register, so a change runs the selected preset
  // again.
  for (IOBase* io :
       std::initializer_list<IOBase*>{&setup_enabled, &setup_mode, &clock_frequency, &pwm_frequency, &pwm_duty_cycle})
    io->get(EVENT_VALUE_CHANGED).connect([this] { applySetup(); });
  get(EVENT_COMPONENT_EVALUATE).connect([this] { updateCounter(); });
  // Must follow the connections, since the presets reach the load, compare and control registers
  // through them. Ready is emitted afterwards, so listeners find the preset already applied.
  applySetup();
  emit(EVENT_READY);
}

HTML& TimerModule::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = RegisterComponent::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  setup_mode.renderInputHTML(summary).setAttribute("fill", "false");
  setup_enabled.renderInputHTML(summary).addClass("bp5-large");
  return summary;
}

HTML& TimerModule::renderContentHTML(HTML& element) const {
  // Each preset gets a section filled from its own visible children, so a setting created under
  // setup_clock or setup_pwm shows up here without being listed.
  for (const ButtonIO* option : {&setup_clock, &setup_pwm, &setup_stopwatch, &setup_counter}) {
    HTML& section = element.addSection("", option->getLabel() + " Configuration", option->icon.get());
    for (const IOBase* io : option->getVisibleChildIOs()) {
      HTML& preview = io->renderPreviewHTML(section);
      preview.addClass("bp5-inline");
      if (io->isNumeric()) preview.addClass("compact");
    }
  }
  HTML& registers = element.addSection("", setup_custom.getLabel() + " Registers", setup_custom.icon.get());
  // The register members are children of the module, not of setup_custom, so they are listed by
  // hand, and the list fixes their order on the page. A new register member has to be added here
  // to appear in this section.
  for (const IOBase* io : std::initializer_list<const IOBase*>{
           &trigger_button, &trigger_mode, &start_timer, &auto_reload_mode, &toggle_mode, &invert_pulse_enable,
           &timer_counter, &timer_load_value, &input_enable, &capture_mode, &compare_enable, &compare_value})
    io->renderPreviewHTML(registers).addClass("bp5-inline compact");
  return element;
}
