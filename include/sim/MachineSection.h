#pragma once
// One top-level section of "sim/machine.json", as the model it configures
// reads it. Include it only from the models' sources: it carries the JSON
// library.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

}  // namespace sim
