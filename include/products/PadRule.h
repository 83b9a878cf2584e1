#pragma once
// How a base board's fibre or expansion pad follows the mode selected on its
// pin. Each pad's row of the board's pad table is one rule: the first of its
// options that is selected gives its mux mode, else `otherwise`.

#include <cstdint>
#include <string>

#include "core/member.h"
#include "devices/HardDigitalIO.h"
#include "devices/PinConfig.h"

struct PadRule {
  const char* first;  // a null option never matches
  unsigned char first_mode;
  const char* second;
  unsigned char second_mode;
  unsigned char otherwise;

  unsigned char modeFor(const HardDigitalIO& pin) const {
    const std::string selected = pin.mode.getSelectedName();
    if (first && selected == first) return first_mode;
    if (second && selected == second) return second_mode;
    return otherwise;
  }
};

// A pad node's tree: under its pin, at its register, with the subscriber that
// sets the owner's pad `pad` by `rule` each time the pin applies its mode.
// A pad keeps its default until the pin is initialised: the configuration's
// mode arrives before, and the pin applies it again then.
template <class Owner>
VTree pad_tree(Owner& owner, HardDigitalIO& pin, const char* name, std::uint32_t address, PinConfig Owner::*pad,
               const PadRule& rule) {
  VTree tree = member::tree(&pin, name).set("register_offset/value", std::to_string(address));
  tree.events().get(Events(20)).connect([&owner, &pin, pad, rule] {
    if (pin.isInitialized()) (owner.*pad).mux_mode.value.set(rule.modeFor(pin));
  });
  return tree;
}
