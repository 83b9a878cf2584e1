/*
 * Builds the machine's start-up settings from an optional JSON file and the QVA_MACHINE variable.
 * The file is taken whole or not at all: values gather in a copy, and a conflict or a bad value
 * returns the untouched defaults, which still carry the profile named by the environment.
 */
#include "sim/MachineConfig.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "std/device.h"
#include "std/logging.h"

namespace sim {

MachineConfig MachineConfig::parse(const std::string& text, const char* environment_machine) {
  MachineConfig defaults;
  if (environment_machine) defaults.profile = Profile::for_machine(environment_machine);
  if (text.empty()) return defaults;

  MachineConfig config = defaults;
  try {
    auto json = nlohmann::json::parse(text);
    if (!json.is_object()) throw std::invalid_argument("not an object");
    if (auto it = json.find("profile"); it != json.end()) {
      std::string name = it->get<std::string>();
      // The file may repeat the environment's machine but not override it; a mismatch drops its
      // other settings too.
      if (environment_machine && name != environment_machine) {
        LOG("Error: sim/machine.json names the profile ", name, " but QVA_MACHINE is ", environment_machine);
        return defaults;
      }
      config.profile = Profile::for_machine(name);
    }
    if (auto it = json.find("real_time_factor"); it != json.end()) {
      double factor = it->get<double>();
      if (!std::isfinite(factor) || factor <= 0) throw std::invalid_argument("real_time_factor must be above 0");
      config.real_time_factor = factor;
    }
    if (auto it = json.find("pru_input_word"); it != json.end()) {
      // The type check comes first, so -1 and 1.5 are refused before the range check; 4294967296
      // is one too large.
      if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFu)
        throw std::invalid_argument("pru_input_word must be a whole number from 0 to 4294967295");
      config.pru_input_word = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
  } catch (const std::exception& e) {
    LOG("Error: sim/machine.json not taken: ", e.what());
    return defaults;
  }
  // The raw text is kept because the Machine constructor hands it to the readers of the other
  // sections.
  config.document = text;
  return config;
}

MachineConfig MachineConfig::load() {
  // Read with the stream's own buffer: this runs before the program's fault
  // handler stands, possibly on a small stack.
  std::string text;
  // A file that cannot be opened leaves the text empty, which parse() answers with the defaults.
  if (std::ifstream in(device::path("/sim/machine.json"), std::ios::binary); in) {
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
  }
  return parse(text, std::getenv("QVA_MACHINE"));
}

}  // namespace sim
