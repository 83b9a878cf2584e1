#pragma once
// The legacy system file, a format of this library (legacy/cvn/README.md):
// the loop controllers, the boards and devices on each, and whether an RPC
// host serves the system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/cvn/CVNHardware.h"

namespace CVN_Controls32 {

struct SystemFile {
  bool rpcHost = false;
  // Document order: each loop controller followed by the entries on it.
  std::vector<HardwareEntry> entries;

  // Nothing, with the reason in `error`, when the text is not well-formed or
  // breaks a rule of the format.
  static std::optional<SystemFile> parse(std::string_view text, std::string& error);
};

}  // namespace CVN_Controls32
