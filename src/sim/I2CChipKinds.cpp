/*
 * Builds simulated I2C chips from the "chips" object of the machine document and attaches them to
 * their buses. attach_configured_chips() walks the bus paths, and attach_chip_list() looks up each
 * entry's "kind" in a table of makers and attaches what the maker returns. A switch's maker calls
 * attach_chip_list() again for the chips behind its ports, so the lists can nest. Makers report
 * bad values by throwing; the entry is then logged and left out while its neighbours are still
 * attached.
 */
#include "sim/I2CChipKinds.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "sim/AD5593RChip.h"
#include "sim/BME280Chip.h"
#include "sim/BatteryChips.h"
#include "sim/ClockChips.h"
#include "sim/DACChips.h"
#include "sim/EEPROMChip.h"
#include "sim/FT5X26Chip.h"
#include "sim/I2CChip.h"
#include "sim/Machine.h"
#include "sim/PCA9545Chip.h"
#include "sim/PortExpanderChip.h"
#include "sim/US2066Chip.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace sim {

namespace {

// Where the chip sits: its bus's path ("/dev/i2c1", or a switch port's
// "/dev/i2c1/0x70/2") and its address, for chips that keep files.
struct ChipPlace {
  std::string bus;
  unsigned long address;
  Machine* machine;
};

// The name a chip has in the analog world: its "name", else its place.
std::string world_name(const nlohmann::json& entry, const ChipPlace& place) {
  // The fallback writes the address in decimal: a chip at 0x48 on "/dev/i2c1" is "/dev/i2c1/72".
  if (entry.contains("name")) return entry["name"].get<std::string>();
  return place.bus + "/" + std::to_string(place.address);
}

using ChipMaker = std::function<std::shared_ptr<I2CChip>(const nlohmann::json& entry, const ChipPlace& place)>;

// Declared early because make_pca9545() calls it, and it reaches that maker through the table.
void attach_chip_list(I2CBus& bus, const std::string& path, const nlohmann::json& entries, Machine* machine);

// A number given as a JSON number or as a text ("0x48", "72").
unsigned long chip_number(const nlohmann::json& value, const char* what) {
  // Negative and fractional JSON numbers fail both tests and end in the exception.
  if (value.is_number_unsigned()) return value.get<unsigned long>();
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x48" is 72, and "010" is 8 because a leading zero
    // means octal. The check on end refuses text with something left over, such as "72x".
    unsigned long number = std::strtoul(text.c_str(), &end, 0);
    if (!text.empty() && end && *end == '\0') return number;
  }
  throw std::invalid_argument(std::string(what) + " is not a number");
}

// Without settings this is a chip of 256 registers with a one-byte address. I2CRegisterChip treats
// any address_bytes other than 2 as 1.
std::shared_ptr<I2CChip> make_register_file(const nlohmann::json& entry, const ChipPlace&) {
  unsigned long size = entry.contains("size") ? chip_number(entry["size"], "size") : 256;
  unsigned long address_bytes = entry.contains("address_bytes") ? chip_number(entry["address_bytes"], "address_bytes") : 1;
  // Checked before the registers are allocated; 65536 is as many as a two-byte address can reach.
  if (size == 0 || size > 0x10000) throw std::invalid_argument("size must be 1 to 65536");
  auto chip = std::make_shared<I2CRegisterChip>(size, static_cast<unsigned>(address_bytes));
  if (auto it = entry.find("bytes"); it != entry.end()) {
    // Each key is the first register of a run: "0x10": [1, 2] puts 1 in 0x10 and 2 in 0x11. Values
    // beyond the last register are dropped by setBytes().
    for (const auto& [reg, bytes] : it->items()) {
      std::vector<std::uint8_t> values;
      for (const auto& byte : bytes) values.push_back(static_cast<std::uint8_t>(chip_number(byte, "a byte")));
      // JSON object keys are text, so the key is wrapped in a JSON value to let chip_number() read
      // "0x10" and "16" alike.
      chip->setBytes(chip_number(nlohmann::json(reg), "a register"), values);
    }
  }
  return chip;
}

// "levels": the external pin levels, one bit per pin (pin i is bit i).
unsigned long external_levels(const nlohmann::json& entry, unsigned long all_high) {
  return entry.contains("levels") ? chip_number(entry["levels"], "levels") : all_high;
}

// "levels", and "name" (its place): pin i follows "<name>/in<i>" where the
// world has that input.
std::shared_ptr<I2CChip> make_quasi_port(const nlohmann::json& entry, const ChipPlace& place, unsigned ports) {
  auto chip = std::make_shared<QuasiPortChip>(ports, &place.machine->analog(), world_name(entry, place));
  // Pins are high unless told otherwise. The default covers two ports, and with one port the loop
  // uses only its low eight bits. A "levels" of 0xFE pulls down pin 0 alone on a one-port chip.
  unsigned long levels = external_levels(entry, 0xFFFF);
  for (unsigned pin = 0; pin < 8 * ports; ++pin) chip->setLevel(pin, (levels >> pin) & 1);
  return chip;
}

std::shared_ptr<I2CChip> make_pca9536(const nlohmann::json& entry, const ChipPlace&) {
  auto chip = std::make_shared<PCA9536Chip>();
  // This chip has four pins, so higher bits in "levels" are ignored.
  unsigned long levels = external_levels(entry, 0x0F);
  for (unsigned pin = 0; pin < 4; ++pin) chip->setLevel(pin, (levels >> pin) & 1);
  return chip;
}

// The content is kept in the device root's "sim" folder under a name made
// from the chip's place, never from a name in the file.
std::shared_ptr<I2CChip> make_eeprom(const nlohmann::json&, const ChipPlace& place) {
  // Address 0x50 on "/dev/i2c1" gives "eeprom_dev_i2c1_80.bin" once the slashes are replaced. Bus
  // and address both go into the name, so chips at different places keep separate files, and
  // changing this format would leave existing contents behind under the old name.
  std::string name = "eeprom" + place.bus + "_" + std::to_string(place.address) + ".bin";
  for (char& c : name)
    if (c == '/') c = '_';
  std::string file;
  // Only a device root other than "/" gets a folder and a file path, so nothing is created under
  // the system's real root. Otherwise the chip is handed an empty path.
  if (device::root() != "/") {
    // The folder is made before the chip is constructed with a path inside it.
    file = device::path("/sim/" + name);
    filesystem::create_dir(filesystem::parent_path(file));
  }
  return std::make_shared<EEPROMChip>(file);
}

// "ports": {"2": [chips behind port 2], ...}
std::shared_ptr<I2CChip> make_pca9545(const nlohmann::json& entry, const ChipPlace& place) {
  auto chip = std::make_shared<PCA9545Chip>();
  if (auto it = entry.find("ports"); it != entry.end()) {
    for (const auto& [port, entries] : it->items()) {
      unsigned long index = chip_number(nlohmann::json(port), "a port");
      // Throwing here drops the whole switch with everything behind it, because the switch is
      // attached to its bus only after this maker returns.
      if (index > 3) throw std::invalid_argument("port " + port + " is not 0 to 3");
      // Each port is a bus of its own, so chips behind different ports may share an address. The
      // path grows with the nesting, as in "/dev/i2c1/112/2" for port 2 of a switch at 0x70, which
      // keeps default names and EEPROM files apart.
      attach_chip_list(chip->port(static_cast<unsigned>(index)),
                       place.bus + "/" + std::to_string(place.address) + "/" + port, entries, place.machine);
    }
  }
  return chip;
}

// "temperature" (°C), "pressure" (Pa), "humidity" (%rH), each followed by
// the world's input "<name>/temperature" (and so on) where one is sourced;
// "id", "stuck_update" and "skip_temperature" switch the faults.
std::shared_ptr<I2CChip> make_bme280(const nlohmann::json& entry, const ChipPlace& place) {
  auto chip = std::make_shared<BME280Chip>();
  // Fixed targets are set in any case; an entry without them gets 22.5 °C, 101325 Pa and 40 %rH.
  chip->setTargets(entry.value("temperature", 22.5), entry.value("pressure", 101325.0), entry.value("humidity", 40.0));
  chip->follow(&place.machine->analog(), world_name(entry, place));
  if (entry.contains("id")) chip->setId(static_cast<std::uint8_t>(chip_number(entry["id"], "id")));
  chip->setStuckUpdate(entry.value("stuck_update", false));
  chip->setSkipTemperature(entry.value("skip_temperature", false));
  return chip;
}

// "words": {"0x14": 3700, ...}, the direct commands' values.
std::shared_ptr<I2CChip> make_bq76905(const nlohmann::json& entry, const ChipPlace&) {
  auto chip = std::make_shared<BQ76905Chip>();
  if (auto it = entry.find("words"); it != entry.end())
    for (const auto& [command, value] : it->items())
      chip->setWord(static_cast<std::uint8_t>(chip_number(nlohmann::json(command), "a command")),
                    static_cast<std::uint16_t>(chip_number(value, "a word")));
  return chip;
}

// "name" (its place), "external_reference" (2.5 V), "inputs": [volts of
// pin 0, ..] for pins neither wired nor fed by a source.
std::shared_ptr<I2CChip> make_ad5593r(const nlohmann::json& entry, const ChipPlace& place) {
  auto chip = std::make_shared<AD5593RChip>(&place.machine->analog(), world_name(entry, place));
  chip->setExternalReference(entry.value("external_reference", 2.5));
  if (auto it = entry.find("inputs"); it != entry.end()) {
    // Values go to pins by position, starting at pin 0, so a pin in the middle cannot be left out:
    // null is not a number and would throw.
    unsigned pin = 0;
    for (const auto& volts : *it) chip->setInput(pin++, volts.get<double>());
  }
  return chip;
}

// Built on first use and shared afterwards, which makes it independent of the order in which
// static objects are initialised. A new kind needs only an entry here to be accepted in the
// document and listed by i2c_chip_kinds().
const std::map<std::string, ChipMaker>& chip_makers() {
  static const std::map<std::string, ChipMaker> makers{
      {"register_file", make_register_file},
      {"eeprom", make_eeprom},
      {"pcf8574", [](const nlohmann::json& entry, const ChipPlace& place) { return make_quasi_port(entry, place, 1); }},
      {"pcf8575", [](const nlohmann::json& entry, const ChipPlace& place) { return make_quasi_port(entry, place, 2); }},
      {"pca9536", make_pca9536},
      {"pca9545", make_pca9545},
      {"si5351", [](const nlohmann::json& entry, const ChipPlace&) {
         auto chip = std::make_shared<SI5351Chip>();
         if (entry.contains("status")) chip->setStatus(static_cast<std::uint8_t>(chip_number(entry["status"], "status")));
         return chip;
       }},
      {"tas2505", [](const nlohmann::json&, const ChipPlace&) { return std::make_shared<TAS2505Chip>(); }},
      {"pca9634", [](const nlohmann::json&, const ChipPlace&) { return std::make_shared<PCA9634Chip>(); }},
      {"bme280", make_bme280},
      {"ft5x26", [](const nlohmann::json&, const ChipPlace& place) {
         // The pointer is copied out because place refers to a temporary that is gone once the
         // maker returns, while the clock callback lives on in the chip. The machine has to
         // outlive the chip's use of that clock.
         Machine* machine = place.machine;
         return std::make_shared<FT5X26Chip>([machine] { return machine->nowNs(); });
       }},
      {"bq76905", make_bq76905},
      {"bq34z100", [](const nlohmann::json& entry, const ChipPlace& place) {
         auto chip = std::make_shared<BQ34Z100Chip>(&place.machine->analog(), world_name(entry, place));
         chip->setVoltage(entry.value("voltage", 14000.0));
         chip->setCurrent(entry.value("current", 0.0));
         chip->setNoise(entry.value("voltage_noise", 0.0), entry.value("current_noise", 0.0));
         return chip;
       }},
      {"ad5696", [](const nlohmann::json& entry, const ChipPlace& place) {
         return std::make_shared<AD5696Chip>(&place.machine->analog(), world_name(entry, place));
       }},
      {"ad5593r", make_ad5593r},
      {"us2066", [](const nlohmann::json&, const ChipPlace&) { return std::make_shared<US2066Chip>(); }},
  };
  return makers;
}

// The try block sits inside the loop, so one bad entry costs only itself. The same holds behind a
// switch: a faulty chip there is caught by the inner call, and the switch is still attached.
void attach_chip_list(I2CBus& bus, const std::string& path, const nlohmann::json& entries, Machine* machine) {
  for (const auto& entry : entries) {
    try {
      const std::string kind = entry.at("kind").get<std::string>();
      unsigned long address = chip_number(entry.at("address"), "address");
      // Has to be refused here, since I2CBus::attach() would mask 0xC8 down to 0x48 and could
      // replace the chip there.
      if (address > 0x7F) throw std::invalid_argument("address is not a 7-bit address");
      auto maker = chip_makers().find(kind);
      if (maker == chip_makers().end()) throw std::invalid_argument("unknown kind " + kind);
      bus.attach(static_cast<std::uint32_t>(address), maker->second(entry, ChipPlace{path, address, machine}));
    } catch (const std::exception& e) {
      LOG("Error: sim/machine.json chip on ", path, " not taken: ", e.what());
    }
  }
}

}  // namespace

// The names come out in alphabetical order, as the table is a sorted map.
std::vector<std::string> i2c_chip_kinds() {
  std::vector<std::string> kinds;
  for (const auto& [kind, maker] : chip_makers()) kinds.push_back(kind);
  return kinds;
}

// An empty document, or one without "chips", is normal and returns silently. Malformed JSON or a
// "chips" that is not an object is logged, and no chip is attached.
void attach_configured_chips(Machine& machine, const std::string& document) {
  if (document.empty()) return;
  nlohmann::json chips;
  try {
    auto json = nlohmann::json::parse(document);
    if (!json.is_object() || !json.contains("chips")) return;
    // Copied out because the parsed document ends with the try block.
    chips = json["chips"];
    if (!chips.is_object()) throw std::invalid_argument("\"chips\" is not an object");
  } catch (const std::exception& e) {
    LOG("Error: sim/machine.json chips not taken: ", e.what());
    return;
  }
  for (const auto& [path, entries] : chips.items()) {
    // Looks the bus up by path, so it must have been added to the machine before this runs. An
    // unknown path is logged, and the other buses are still served.
    auto bus = machine.i2cBus(path);
    if (!bus || !entries.is_array()) {
      LOG("Error: sim/machine.json chips of ", path, " not taken: no such bus or not a list");
      continue;
    }
    attach_chip_list(*bus, path, entries, &machine);
  }
}

}  // namespace sim
