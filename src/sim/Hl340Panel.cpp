/*
 * Simulates an operator panel on a machine's GPIO lines and one I2C bus: a key switch, two
 * buttons, EMO contacts, a 24 V sense line and two relays. fromDocument() builds it from its
 * section of the machine document and hands it to the machine as firmware. start() then fixes the
 * script's time origin, and tick() plays the steps that have come due through the same setters
 * that outside callers use. mutex_ guards the key, the EMO state and the script position, so code
 * that already holds it must not call a setter that takes it again.
 */
#include "sim/Hl340Panel.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "sim/BatteryChips.h"
#include "sim/ClockChips.h"
#include "sim/I2CBus.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "sim/PortExpanderChip.h"
#include "std/logging.h"

namespace sim {

namespace {

// Yields just the bank of a named line. The constructor repeats the line number beside each use,
// so "gpio1/2" has to go with setInput(2, ...) and the two must be changed together.
GpioBank& hl340_bank(Machine& machine, const char* name) { return *gpio_line(machine, name).bank; }

// Rounds to the nearest nanosecond, so 0.0015 s gives 1500000. NaN, infinity and negative values
// throw before the cast to unsigned, and what puts the JSON field's name into the message.
std::uint64_t hl340_ns(double seconds, const char* what) {
  if (!std::isfinite(seconds) || seconds < 0) throw std::invalid_argument(std::string(what) + " is not a time");
  return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

bool hl340_emo_named(const std::string& name) {
  if (name == "pressed") return true;
  if (name == "released") return false;
  throw std::invalid_argument("no EMO position \"" + name + "\"");
}

// Only "at_s" is required, since at() throws when it is missing. An action that is absent leaves
// its optional empty, and apply() then leaves that input as it was. One entry may carry several
// actions.
Hl340Panel::Step hl340_step(const nlohmann::json& entry) {
  if (!entry.is_object()) throw std::invalid_argument("a script step is not an object");
  Hl340Panel::Step step;
  step.at_ns = hl340_ns(entry.at("at_s").get<double>(), "at_s");
  if (entry.contains("key")) step.key = Hl340Panel::keyNamed(entry["key"].get<std::string>());
  if (entry.contains("press")) step.press = Hl340Panel::buttonNamed(entry["press"].get<std::string>());
  if (entry.contains("release")) step.release = Hl340Panel::buttonNamed(entry["release"].get<std::string>());
  if (entry.contains("emo")) step.emo_pressed = hl340_emo_named(entry["emo"].get<std::string>());
  if (entry.contains("external_power")) step.external_power = entry["external_power"].get<bool>();
  return step;
}

}  // namespace

// Moving the script out of settings leaves its other fields intact, which is why the body can
// still read key and external_power. The button callbacks capture the bank pointer, not the
// machine.
Hl340Panel::Hl340Panel(Machine& machine, Settings settings)
    : machine_(machine),
      key_off_(gpio_line(machine, "gpio0/30")),
      key_prep_(gpio_line(machine, "gpio1/28")),
      key_treat_(gpio_line(machine, "gpio0/31")),
      start_lamp_(gpio_line(machine, "gpio1/18")),
      pause_lamp_(gpio_line(machine, "gpio1/19")),
      emo_a_(gpio_line(machine, "gpio1/31")),
      emo_b_(gpio_line(machine, "gpio1/30")),
      emo_aux_(gpio_line(machine, "gpio1/5")),
      sense_24v_(gpio_line(machine, "gpio2/5")),
      error_(gpio_line(machine, "gpio2/3")),
      start_([bank = &hl340_bank(machine, "gpio1/2")](bool level) { bank->setInput(2, level); }),
      pause_([bank = &hl340_bank(machine, "gpio1/3")](bool level) { bank->setInput(3, level); }),
      relay_a_(std::make_unique<RelayWiring>(machine, hl340_bank(machine, "gpio1/6"), 6,
                                             hl340_bank(machine, "gpio1/4"), 4, settings.relay_delay_ns, true)),
      relay_b_(std::make_unique<RelayWiring>(machine, hl340_bank(machine, "gpio1/7"), 7,
                                             hl340_bank(machine, "gpio1/1"), 1, settings.relay_delay_ns, true)),
      script_(std::move(settings.script)),
      repeat_ns_(settings.repeat_ns),
      key_(settings.key),
      emo_pressed_(settings.emo_pressed),
      emo_b_follows_a_(settings.emo_b_follows_a) {
  // The inputs get their levels here, before any tick. setKey() locks mutex_ itself, so it has to
  // stay outside the locked block below.
  setKey(settings.key);
  setExternalPower(settings.external_power);
  {
    // driveEmo() takes no lock of its own and expects the caller to hold mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    driveEmo();
  }
  I2CBus& bus = machine.addI2CBus(kBus);
  bus.attach(kExpanderAddress, std::make_shared<QuasiPortChip>(1, &machine.analog(), "hl340/port_expander"));
  bus.attach(kAmplifierAddress, std::make_shared<TAS2505Chip>());
  bus.attach(kBatteryAddress, std::make_shared<BQ76905Chip>());
}

Hl340Panel::~Hl340Panel() = default;

Hl340Panel::Key Hl340Panel::keyNamed(const std::string& name) {
  if (name == "off") return Key::off;
  if (name == "prep") return Key::prep;
  if (name == "treat") return Key::treat;
  if (name == "broken") return Key::broken;
  throw std::invalid_argument("no key position \"" + name + "\"");
}

Hl340Panel::Button Hl340Panel::buttonNamed(const std::string& name) {
  if (name == "start") return Button::start;
  if (name == "pause") return Button::pause;
  throw std::invalid_argument("no button \"" + name + "\"");
}

// Script times count from this moment, and a further start plays the script from its first step
// again.
void Hl340Panel::start(const FirmwareSite&) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_start_ns_ = machine_.nowNs();
  next_step_ = 0;
}

// Applies every step that has come due, in order, so a late tick catches up instead of dropping
// steps. The time is read once, so all of them are judged against the same moment.
void Hl340Panel::tick(std::uint64_t) {
  const std::uint64_t now = machine_.nowNs();
  for (;;) {
    std::optional<Step> due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Rewinds only after the last step was taken. Adding the period, rather than storing the
      // current time, keeps the rounds from drifting: with a 10 s period and a tick at 10.3 s the
      // new origin is 10 s, and a step at 0.2 s is due at once.
      if (next_step_ >= script_.size() && repeat_ns_ > 0 && now - script_start_ns_ >= repeat_ns_) {
        script_start_ns_ += repeat_ns_;
        next_step_ = 0;
      }
      if (next_step_ < script_.size() && now - script_start_ns_ >= script_[next_step_].at_ns)
        due = script_[next_step_++];
    }
    if (!due) break;
    // Runs with mutex_ released, because setKey() and setEmoPressed() lock it again. That is why
    // the step is copied out of the script first.
    apply(*due);
  }
  relay_a_->tick(0);
  relay_b_->tick(0);
}

// The order within one step is fixed: a step with both "press" and "release" for the same button
// presses first and then releases.
void Hl340Panel::apply(const Step& step) {
  if (step.key) setKey(*step.key);
  if (step.press) press(*step.press);
  if (step.release) release(*step.release);
  if (step.emo_pressed) setEmoPressed(*step.emo_pressed);
  if (step.external_power) setExternalPower(*step.external_power);
}

// One of the three lines is high for off, prep and treat. Key::broken matches none of them, so all
// three read low.
void Hl340Panel::setKey(Key key) {
  std::lock_guard<std::mutex> lock(mutex_);
  key_ = key;
  key_off_.bank->setInput(key_off_.line, key == Key::off);
  key_prep_.bank->setInput(key_prep_.line, key == Key::prep);
  key_treat_.bank->setInput(key_treat_.line, key == Key::treat);
}

void Hl340Panel::press(Button which) { button(which).press(); }

void Hl340Panel::release(Button which) { button(which).release(); }

void Hl340Panel::setEmoPressed(bool pressed) {
  std::lock_guard<std::mutex> lock(mutex_);
  emo_pressed_ = pressed;
  driveEmo();
}

void Hl340Panel::setEmoBFollowsA(bool follows) {
  std::lock_guard<std::mutex> lock(mutex_);
  emo_b_follows_a_ = follows;
  driveEmo();
}

// Released gives A high and aux low; pressed gives A low and aux high. B is normally the opposite
// of A, and with emo_b_follows_a_ set it equals A, so the pair no longer disagrees. The caller
// holds mutex_.
void Hl340Panel::driveEmo() {
  const bool a = !emo_pressed_;
  emo_a_.bank->setInput(emo_a_.line, a);
  emo_b_.bank->setInput(emo_b_.line, emo_b_follows_a_ ? a : !a);
  emo_aux_.bank->setInput(emo_aux_.line, !a);
}

// Needs no lock, as it keeps no state in the panel and only drives the line.
void Hl340Panel::setExternalPower(bool present) { sense_24v_.bank->setInput(sense_24v_.line, present); }

Hl340Panel::Key Hl340Panel::key() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_;
}

// Reads back the level on the lamp's line, so nothing about the lamps is stored here.
bool Hl340Panel::lampOn(Button which) const {
  const GpioLine& lamp = which == Button::start ? start_lamp_ : pause_lamp_;
  return lamp.bank->level(lamp.line);
}

bool Hl340Panel::errorOutputHigh() const { return error_.bank->level(error_.line); }

// Returns null both when the section is absent and when something in it is invalid. One bad value
// refuses the whole panel, with a log line, rather than running it half configured.
std::shared_ptr<Hl340Panel> Hl340Panel::fromDocument(Machine& machine, const std::string& document) {
  auto section = machine_section(document, "hl340 panel");
  if (!section) return nullptr;
  try {
    if (!section->is_object()) throw std::invalid_argument("not an object");
    Settings settings;
    if (section->contains("key")) settings.key = keyNamed((*section)["key"].get<std::string>());
    // value() falls back to the default already in Settings, so an absent field changes nothing.
    settings.external_power = section->value("external_power", settings.external_power);
    settings.emo_pressed = section->value("emo_pressed", settings.emo_pressed);
    settings.emo_b_follows_a = section->value("emo_b_follows_a", settings.emo_b_follows_a);
    if (section->contains("relay_delay_ms"))
      settings.relay_delay_ns = hl340_ns((*section)["relay_delay_ms"].get<double>() / 1000.0, "relay_delay_ms");
    if (section->contains("repeat_s")) settings.repeat_ns = hl340_ns((*section)["repeat_s"].get<double>(), "repeat_s");
    if (auto it = section->find("script"); it != section->end()) {
      if (!it->is_array()) throw std::invalid_argument("script is not a list");
      for (const auto& entry : *it) settings.script.push_back(hl340_step(entry));
      // A step listed before an earlier one would wait for it.
      for (std::size_t i = 1; i < settings.script.size(); ++i)
        if (settings.script[i].at_ns < settings.script[i - 1].at_ns)
          throw std::invalid_argument("script steps are not in time order");
    }
    // A last step at 5 s with "repeat_s" 5 is refused, because the step and the rewind would fall
    // on the same moment. A period of 0 plays the script once.
    if (settings.repeat_ns > 0 && !settings.script.empty() && settings.script.back().at_ns >= settings.repeat_ns)
      throw std::invalid_argument("repeat_s is not after the last step");
    auto panel = std::make_shared<Hl340Panel>(machine, std::move(settings));
    machine.startFirmware(panel, FirmwareSite{&machine});
    return panel;
  } catch (const std::exception& e) {
    LOG("Error: sim/machine.json hl340 panel not taken: ", e.what());
    return nullptr;
  }
}

}  // namespace sim
