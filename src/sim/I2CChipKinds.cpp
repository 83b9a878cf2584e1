#include "sim/I2CChipKinds.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "sim/I2CChip.h"
#include "sim/Machine.h"
#include "std/logging.h"

namespace sim {

namespace {

// Where the chip sits: its bus's path ("/dev/i2c1", or a switch port's
// "/dev/i2c1/0x70/2") and its address, for chips that keep files.
struct ChipPlace {
  std::string bus;
  unsigned long address;
};

using ChipMaker = std::function<std::shared_ptr<I2CChip>(const nlohmann::json& entry, const ChipPlace& place)>;

void attach_chip_list(I2CBus& bus, const std::string& path, const nlohmann::json& entries);

// A number given as a JSON number or as a text ("0x48", "72").
unsigned long chip_number(const nlohmann::json& value, const char* what) {
  if (value.is_number_unsigned()) return value.get<unsigned long>();
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    char* end = nullptr;
    unsigned long number = std::strtoul(text.c_str(), &end, 0);
    if (!text.empty() && end && *end == '\0') return number;
  }
  throw std::invalid_argument(std::string(what) + " is not a number");
}

std::shared_ptr<I2CChip> make_register_file(const nlohmann::json& entry, const ChipPlace&) {
  unsigned long size = entry.contains("size") ? chip_number(entry["size"], "size") : 256;
  unsigned long address_bytes = entry.contains("address_bytes") ? chip_number(entry["address_bytes"], "address_bytes") : 1;
  if (size == 0 || size > 0x10000) throw std::invalid_argument("size must be 1 to 65536");
  auto chip = std::make_shared<I2CRegisterChip>(size, static_cast<unsigned>(address_bytes));
  if (auto it = entry.find("bytes"); it != entry.end()) {
    for (const auto& [reg, bytes] : it->items()) {
      std::vector<std::uint8_t> values;
      for (const auto& byte : bytes) values.push_back(static_cast<std::uint8_t>(chip_number(byte, "a byte")));
      chip->setBytes(chip_number(nlohmann::json(reg), "a register"), values);
    }
  }
  return chip;
}

const std::map<std::string, ChipMaker>& chip_makers() {
  static const std::map<std::string, ChipMaker> makers{
      {"register_file", make_register_file},
  };
  return makers;
}

void attach_chip_list(I2CBus& bus, const std::string& path, const nlohmann::json& entries) {
  for (const auto& entry : entries) {
    try {
      const std::string kind = entry.at("kind").get<std::string>();
      unsigned long address = chip_number(entry.at("address"), "address");
      if (address > 0x7F) throw std::invalid_argument("address is not a 7-bit address");
      auto maker = chip_makers().find(kind);
      if (maker == chip_makers().end()) throw std::invalid_argument("unknown kind " + kind);
      bus.attach(static_cast<std::uint32_t>(address), maker->second(entry, ChipPlace{path, address}));
    } catch (const std::exception& e) {
      LOG("Error: sim/machine.json chip on ", path, " not taken: ", e.what());
    }
  }
}

}  // namespace

std::vector<std::string> i2c_chip_kinds() {
  std::vector<std::string> kinds;
  for (const auto& [kind, maker] : chip_makers()) kinds.push_back(kind);
  return kinds;
}

void attach_configured_chips(Machine& machine, const std::string& document) {
  if (document.empty()) return;
  nlohmann::json chips;
  try {
    auto json = nlohmann::json::parse(document);
    if (!json.is_object() || !json.contains("chips")) return;
    chips = json["chips"];
    if (!chips.is_object()) throw std::invalid_argument("\"chips\" is not an object");
  } catch (const std::exception& e) {
    LOG("Error: sim/machine.json chips not taken: ", e.what());
    return;
  }
  for (const auto& [path, entries] : chips.items()) {
    auto bus = machine.i2cBus(path);
    if (!bus || !entries.is_array()) {
      LOG("Error: sim/machine.json chips of ", path, " not taken: no such bus or not a list");
      continue;
    }
    attach_chip_list(*bus, path, entries);
  }
}

}  // namespace sim
