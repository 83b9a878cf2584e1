/*
 * Reads the XML description of a system into a flat list of hardware entries. Each loop_controller
 * element is followed in the list by its devices and boards, which carry its name as their loop.
 * The first broken rule ends the reading with a reason in the error text and no partial result.
 */
#include "legacy/cvn/SystemFile.h"

#include <cerrno>
#include <cstdlib>
#include <pugixml.hpp>
#include <set>

namespace CVN_Controls32 {

namespace {

// A device name is a "/"-separated path of node names: no empty name.
bool valid_device_name(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  // Slashes at either end were refused above, so this finds the empty names inside, as in "a//b".
  return name.find("//") == std::string::npos;
}

// An empty marker means 0. Base 0 lets the prefix choose the notation: "16" and "0x10" both give
// 16, and "010" gives 8. Trailing characters and values above 32 bits are refused.
bool parse_skip_marker(const char* text, std::uint32_t& skip) {
  if (!*text) {
    skip = 0;
    return true;
  }
  // strtoull accepts a minus sign and wraps the value round, so signs are refused beforehand.
  if (*text == '-' || *text == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return false;
  skip = static_cast<std::uint32_t>(value);
  return true;
}

// Reads one hardware element into `entry`; the reason in `error` when it
// breaks a rule.
bool read_hardware_entry(const pugi::xml_node& node, HardwareKind kind, const std::string& loop, HardwareEntry& entry,
                std::string& error) {
  entry.kind = kind;
  // A missing attribute reads as an empty string, so the checks below catch absent and empty
  // values alike.
  entry.deviceName = node.attribute("name").as_string();
  entry.model = node.attribute("model").as_string();
  if (!valid_device_name(entry.deviceName)) {
    error = std::string("a <") + node.name() + "> has no valid name";
    return false;
  }
  if (entry.model.empty()) {
    error = entry.deviceName + " has no model";
    return false;
  }
  if (!parse_skip_marker(node.attribute("skip").as_string(), entry.skip)) {
    error = entry.deviceName + " has a skip marker that is no 32-bit number";
    return false;
  }
  // A controller is read with an empty loop name and becomes its own loop.
  entry.loop = loop.empty() ? entry.deviceName : loop;
  return true;
}

}  // namespace

std::optional<SystemFile> SystemFile::parse(std::string_view text, std::string& error) {
  pugi::xml_document document;
  const auto parsed = document.load_buffer(text.data(), text.size());
  if (!parsed) {
    error = std::string("not well-formed: ") + parsed.description();
    return std::nullopt;
  }
  const auto root = document.document_element();
  if (std::string_view(root.name()) != "cvn_system") {
    error = "the document element is not <cvn_system>";
    return std::nullopt;
  }
  SystemFile file;
  std::set<std::string> names;
  // Names must be unique across the whole document, controllers included, not just within one
  // loop.
  auto add = [&](HardwareEntry entry) {
    if (!names.insert(entry.deviceName).second) {
      error = entry.deviceName + " is named twice";
      return false;
    }
    file.entries.push_back(std::move(entry));
    return true;
  };
  for (const auto& node : root.children()) {
    if (node.type() != pugi::node_element) continue;
    const std::string_view name = node.name();
    if (name == "rpc_host") {
      if (file.rpcHost) {
        error = "more than one <rpc_host>";
        return std::nullopt;
      }
      file.rpcHost = true;
      continue;
    }
    if (name != "loop_controller") {
      error = "unknown element <" + std::string(name) + ">";
      return std::nullopt;
    }
    HardwareEntry loop;
    if (!read_hardware_entry(node, HardwareKind::loop_controller, "", loop, error)) return std::nullopt;
    // Copied before the entry is moved into the list, as the members below still need it.
    const std::string loop_name = loop.deviceName;
    if (!add(std::move(loop))) return std::nullopt;
    for (const auto& member : node.children()) {
      if (member.type() != pugi::node_element) continue;
      const std::string_view kind = member.name();
      HardwareEntry entry;
      if (kind == "device") {
        if (!read_hardware_entry(member, HardwareKind::device, loop_name, entry, error)) return std::nullopt;
      } else if (kind == "board") {
        if (!read_hardware_entry(member, HardwareKind::board, loop_name, entry, error)) return std::nullopt;
      } else {
        error = "unknown element <" + std::string(kind) + "> in " + loop_name;
        return std::nullopt;
      }
      if (!add(std::move(entry))) return std::nullopt;
    }
  }
  return file;
}

}  // namespace CVN_Controls32
