#pragma once
// What the demonstration boards on the AM335x share: the configuration with
// the board's own label and detail over whatever it gave (every other key
// passes through to the board base), and a board line's tree under the
// board's GPIO manager.

#include <cstdint>
#include <string>

#include "core/VTree.h"
#include "core/member.h"

namespace demo_board {

inline VTree labelled(const VTree& tree, const char* label, const char* detail) {
  VTree copy = tree;
  copy.set("label", label);
  copy.set("detail", detail);
  return copy;
}

// A line driven high from the start: its pad register and its GPIO number
// (bank x 32 + bit).
inline VTree line(Vertex* gpio, const char* name, std::uint32_t pad, int index) {
  return member::tree(gpio, name)
      .set("value", "true")
      .set("offset/value", std::to_string(pad))
      .set("index/value", std::to_string(index));
}

// The power line of the board's peripherals, bank 2 bit 2.
inline VTree board_power(Vertex* gpio) { return line(gpio, "board_power", 0x44E10890, 66); }

}  // namespace demo_board
