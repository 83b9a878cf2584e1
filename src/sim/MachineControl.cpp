/*
 * Lets a running simulation be steered by editing a JSON file. The machine's tick polls it, and
 * when the text differs from the last one taken, the whole document is applied again, section by
 * section, to the sensor, chamber, room devices, panel, chips and firmware. Sections are checked
 * separately, so one that is refused with a log line does not hold back those handled here after
 * it. Nothing is undone when a section disappears: a switch stays as last set until the text names
 * it again.
 */
#include "sim/MachineControl.h"

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "sim/AnalogWorld.h"
#include "sim/FiberRing.h"
#include "sim/GpioBank.h"
#include "sim/HeliumChamber.h"
#include "sim/Hl340CounterFirmware.h"
#include "sim/I2CBus.h"
#include "sim/Hl340Panel.h"
#include "sim/LuminoxSensor.h"
#include "sim/Machine.h"
#include "sim/RoomDevice.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace sim {

namespace {

// Serves the messages only; poll() opens the path in kFile.
constexpr const char* kMachineControlName = "sim/control.json";

// The "broken fibre" switches of one ring firmware's loops.
void control_fiber_loops(FiberRingFirmware& firmware, const nlohmann::json& loops) {
  if (!loops.is_object()) {
    LOG("Error: ", kMachineControlName, " fiber ", firmware.name(), " not taken: not an object");
    return;
  }
  for (const auto& [key, settings] : loops.items()) {
    // An unknown loop name gives a null port, which is refused below with the malformed settings.
    FiberRingPort* const port = firmware.port(key);
    const auto broken = settings.is_object() ? settings.find("broken fibre") : settings.end();
    if (!port || !settings.is_object() || broken == settings.end() || !broken->is_boolean()) {
      LOG("Error: ", kMachineControlName, " fiber ", firmware.name(), " ", key,
          " not taken: not a loop of the firmware with a \"broken fibre\" true or false");
      // Skips this loop only; the remaining ones are still applied.
      continue;
    }
    port->setBroken(broken->get<bool>());
  }
}

// The fault of the oxygen sensor on "/dev/ser5".
void control_oxygen_sensor(Machine& machine, const nlohmann::json& settings) {
  static const std::pair<const char*, LuminoxSensor::Fault> kFaults[] = {
      {"none", LuminoxSensor::Fault::none},         {"silence", LuminoxSensor::Fault::silence},
      {"garbage", LuminoxSensor::Fault::garbage},   {"out_of_range", LuminoxSensor::Fault::out_of_range},
      {"cut_line", LuminoxSensor::Fault::cut_line}, {"missing", LuminoxSensor::Fault::missing}};
  const auto fault = settings.is_object() ? settings.find("fault") : settings.end();
  // The sensor comes back as a shared pointer with the machine's bus lock already released, which
  // matters because setFault() takes that lock again when it adds or removes the serial port.
  auto sensor = machine.oxygenSensor();
  if (sensor && fault != settings.end() && fault->is_string())
    for (const auto& [name, value] : kFaults)
      if (*fault == name) {
        sensor->setFault(value);
        // Returning here keeps a match from reaching the error below, which a missing sensor, a
        // non-string fault and an unknown name all share.
        return;
      }
  LOG("Error: ", kMachineControlName, " oxygen sensor not taken: no sensor, or a \"fault\" that is none of "
      "\"none\", \"silence\", \"garbage\", \"out_of_range\", \"cut_line\", \"missing\"");
}

// The switches of the helium chamber; a switch the text does not name stays.
void control_helium_chamber(Machine& machine, const nlohmann::json& settings) {
  HeliumChamber* chamber = machine.heliumChamber();
  if (!chamber || !settings.is_object()) {
    LOG("Error: ", kMachineControlName, " helium chamber not taken: no chamber, or not an object");
    return;
  }
  // Handles one optional switch. A value of the wrong type is logged and skipped without stopping
  // the other switches, so {"supply over pressure": 1, "relay welded": true} still welds the
  // relay.
  const auto flag = [&settings](const char* key, auto apply) {
    const auto it = settings.find(key);
    if (it == settings.end()) return;
    if (!it->is_boolean()) {
      LOG("Error: ", kMachineControlName, " helium chamber ", key, " not taken: not true or false");
      return;
    }
    apply(it->template get<bool>());
  };
  flag("supply over pressure", [chamber](bool on) { chamber->setSupplyOverPressure(on); });
  flag("supply under pressure", [chamber](bool on) { chamber->setSupplyUnderPressure(on); });
  flag("relay welded", [chamber](bool on) { chamber->setRelayWelded(on); });
}

// The permits of simulated room devices by host; a permit the text does not
// name is granted.
void control_room_devices(Machine& machine, const nlohmann::json& devices) {
  if (!devices.is_object()) {
    LOG("Error: ", kMachineControlName, " room devices not taken: not an object");
    return;
  }
  for (const auto& [host, settings] : devices.items()) {
    RoomDevice* const device = machine.roomDevice(host);
    // Returns false only for a value of the wrong type. An absent key counts as success and leaves
    // the caller's default of true in place.
    const auto permit = [&settings](const char* key, bool& out) {
      const auto it = settings.find(key);
      if (it == settings.end()) return true;
      if (!it->is_boolean()) return false;
      out = it->get<bool>();
      return true;
    };
    bool ready = true, stopping = true;
    // Both permits are checked before either is set, so one bad value leaves the device as it was.
    // With {"ready permit": false} alone, the call below is setPermits(false, true). A host absent
    // from the text is not visited and keeps its last permits.
    if (!device || !settings.is_object() || !permit("ready permit", ready) || !permit("stopping permit", stopping)) {
      LOG("Error: ", kMachineControlName, " room device ", host,
          " not taken: no such device, or a permit that is not true or false");
      continue;
    }
    device->setPermits(ready, stopping);
  }
}

// The no-answer switch of chips by bus and address, as a chip that is
// unplugged or browned out: {"/dev/i2c2": {"36": {"no answer": true}}}.
void control_i2c_chips(Machine& machine, const nlohmann::json& buses) {
  if (!buses.is_object()) {
    LOG("Error: ", kMachineControlName, " i2c not taken: not an object");
    return;
  }
  for (const auto& [path, chips] : buses.items()) {
    // The path may also name a port behind a bus switch: "/dev/i2c2/0x70/1" is port 1 of the
    // switch at 0x70 on /dev/i2c2, and gives null if no such switch is there.
    const std::shared_ptr<I2CBus> bus = machine.i2cBus(path);
    if (!bus || !chips.is_object()) {
      LOG("Error: ", kMachineControlName, " i2c ", path, " not taken: no such bus, or not an object");
      continue;
    }
    for (const auto& [address, settings] : chips.items()) {
      char* end = nullptr;
      // Base 0 lets the prefix choose the notation, so "36", "0x24" and "044" all mean the same
      // chip.
      const unsigned long number = std::strtoul(address.c_str(), &end, 0);
      // The whole key must be a number, so "36x" is refused, and it must fit a 7-bit address, at
      // most 127.
      const bool numeric = !address.empty() && end && *end == '\0' && number <= 0x7F;
      const std::shared_ptr<I2CChip> chip = numeric ? bus->chip(static_cast<std::uint32_t>(number)) : nullptr;
      const auto silent = settings.is_object() ? settings.find("no answer") : settings.end();
      if (!chip || silent == settings.end() || !silent->is_boolean()) {
        LOG("Error: ", kMachineControlName, " i2c ", path, " ", address,
            " not taken: no chip at that address, or no \"no answer\" true or false");
        continue;
      }
      chip->setNoAnswer(silent->get<bool>());
    }
  }
}

// The console panel's buttons, pressed or released as the operator would,
// and its EMO button: {"press": "start"}, {"release": "start"},
// {"emo": "pressed"}, {"emo": "released"}.
void control_hl340_panel(Machine& machine, const nlohmann::json& panel) {
  Hl340Panel* const console = machine.hl340Panel();
  // An absent key gives an empty optional, meaning leave that control alone. A value that is not a
  // string throws and ends in the catch below.
  const auto named = [&panel](const char* key) {
    const auto it = panel.find(key);
    return it == panel.end() ? std::optional<Hl340Panel::Button>()
                             : std::optional<Hl340Panel::Button>(Hl340Panel::buttonNamed(it->get<std::string>()));
  };
  try {
    if (!console || !panel.is_object()) throw std::invalid_argument("no panel, or not an object");
    // Everything is read and checked before the console is touched, so a bad "emo" also keeps a
    // valid "press" from taking effect.
    const std::optional<Hl340Panel::Button> press = named("press"), release = named("release");
    std::optional<bool> emo;
    if (const auto it = panel.find("emo"); it != panel.end()) {
      const std::string position = it->get<std::string>();
      if (position != "pressed" && position != "released") throw std::invalid_argument("no EMO position " + position);
      emo = position == "pressed";
    }
    // Press goes before release, so naming one button in both presses and lets go within the same
    // poll. Since any change to the file applies all of it again, a "press" left in the text is
    // repeated when another section is edited.
    if (press) console->press(*press);
    if (release) console->release(*release);
    if (emo) console->setEmoPressed(*emo);
  } catch (const std::exception& error) {
    LOG("Error: ", kMachineControlName, " hl340 panel not taken: ", error.what());
  }
}

// The console's pulse-counting firmware stops or resumes counting while it
// runs: {"counting": false}.
void control_hl340_counter(Machine& machine, const nlohmann::json& counter) {
  const auto counting = counter.is_object() ? counter.find("counting") : counter.end();
  if (counting == counter.end() || !counting->is_boolean()) {
    LOG("Error: ", kMachineControlName, " hl340 counter not taken: no \"counting\" true or false");
    return;
  }
  // The visit reports nothing back, so this flag tells whether a counter was found among the
  // running models. If several run, all get the setting.
  bool running = false;
  machine.forEachFirmware([&](FirmwareModel& model) {
    auto* firmware = dynamic_cast<Hl340CounterFirmware*>(&model);
    if (!firmware) return;
    running = true;
    firmware->setCounting(counting->get<bool>());
  });
  if (!running) LOG("Error: ", kMachineControlName, " hl340 counter not taken: no counter firmware runs");
}

}  // namespace

// Called from Machine::tick() once per period of sim time, after the firmware models have ticked
// and their lock is released. Returns true when new text was taken, even if parts of it were then
// refused.
bool MachineControl::poll() {
  // An empty result means the path was refused. The last argument is true only until the first
  // refusal, as this runs again every period.
  const std::string host = device::confined(kFile, "/sim", !refusal_logged_);
  if (host.empty()) {
    refusal_logged_ = true;
    return false;
  }
  std::string text;
  // An unreadable file changes nothing and taken_ is kept, so deleting the file and restoring the
  // same text does not apply it again.
  if (!filesystem::read_file(host, text) || text == taken_) return false;
  // Remembered before it is applied, so faulty text is reported once and not at every poll.
  taken_ = text;
  apply(text);
  return true;
}

void MachineControl::apply(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object, so both
  // cases end in the same message.
  const nlohmann::json control = nlohmann::json::parse(text, nullptr, false);
  if (!control.is_object()) {
    LOG("Error: ", kMachineControlName, " not taken: not a JSON object");
    return;
  }
  if (control.contains("gpio inputs")) configure_gpio_inputs(machine_, text, kMachineControlName);
  if (control.contains("signal sources") || control.contains("wiring"))
    machine_.analog().configure(text, kMachineControlName);
  // The contains() test is required: control is const, and operator[] on a const object must not
  // be given an absent key.
  if (control.contains("oxygen sensor")) control_oxygen_sensor(machine_, control["oxygen sensor"]);
  if (control.contains("helium chamber")) control_helium_chamber(machine_, control["helium chamber"]);
  if (control.contains("room devices")) control_room_devices(machine_, control["room devices"]);
  if (control.contains("hl340 panel")) control_hl340_panel(machine_, control["hl340 panel"]);
  if (control.contains("hl340 counter")) control_hl340_counter(machine_, control["hl340 counter"]);
  if (control.contains("i2c")) control_i2c_chips(machine_, control["i2c"]);
  const auto fiber = control.find("fiber");
  // Leaves the function when there is no fiber section, so handling for any other section belongs
  // above this point.
  if (fiber == control.end()) return;
  if (!fiber->is_object()) {
    LOG("Error: ", kMachineControlName, " fiber not taken: not an object");
    return;
  }
  for (const auto& [name, loops] : fiber->items()) {
    bool running = false;
    machine_.forEachFirmware([&, name = name](FirmwareModel& model) {
      auto* firmware = dynamic_cast<FiberRingFirmware*>(&model);
      // The visit covers every running model; those of another kind or name are passed over.
      if (!firmware || firmware->name() != name) return;
      running = true;
      control_fiber_loops(*firmware, loops);
    });
    if (!running) LOG("Error: ", kMachineControlName, " fiber ", name, " not taken: no such firmware runs");
  }
}

}  // namespace sim
