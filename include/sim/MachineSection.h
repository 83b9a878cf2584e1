#pragma once
// One top-level section of "sim/machine.json", as the model it configures
// reads it. Include it only from the models' sources: it carries the JSON
// library.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/AnalogWorld.h"

namespace sim {

// Nothing when the text is empty, does not parse, is not an object or has no
// such section: a text that does not parse was reported once already, when
// the machine was made, and a model nobody asked for is no fault.
inline std::optional<nlohmann::json> machine_section(const std::string& document, const char* name) {
  if (document.empty()) return std::nullopt;
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(document);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!json.is_object()) return std::nullopt;
  auto section = json.find(name);
  if (section == json.end()) return std::nullopt;
  return std::move(*section);
}

// The source that the entry's key names for the model `name`: a number
// becomes a constant source of its own ("<name>/<key>"), a text names
// another source. Throws when the key is missing or names no other source.
inline std::string follow_source(AnalogWorld& world, const std::string& name, const nlohmann::json& entry,
                                 const char* key) {
  const auto& value = entry.at(key);
  if (value.is_number()) {
    std::string target = name + "/" + key;
    world.setSource(target, std::make_shared<ConstantSource>(value.get<double>()));
    return target;
  }
  std::string target = value.get<std::string>();
  if (target.empty() || target == name) throw std::invalid_argument(std::string(key) + " names no other source");
  return target;
}

}  // namespace sim
