#pragma once
// The ten-loop fiber optic controller: an AM572x board that is master of ten
// fiber-optic loops to older slave instruments. The firmware of the second
// PRU subsystem drives the loops' lines; their rings lie in that subsystem's
// shared RAM from byte 0xE4 (the loops' ring block with ten loops), set up
// once its window is mapped. One service drains all ten loops and then
// evaluates their slaves, 20 times a second by default.
//
// Threads: construction and the ring set-up on the start passes' thread; the
// poll step on the "poll" service's own thread.

#include <memory>
#include <vector>

#include "core/Service.h"
#include "devices/AM572X.h"
#include "products/FiberLoop.h"

class SW910 : public AM572X {
 public:
  static constexpr unsigned kLoops = 10;
  static constexpr std::uint32_t kRingBlock = 0xE4;

  explicit SW910(const VTree& tree);
  ~SW910() override;

  // The ten loops' previews in a row.
  HTML& renderContentHTML(HTML& element) const override;

  // Loop n, 1 to 10.
  FiberLoop& loop(unsigned n) { return *loops_.at(n - 1); }

  Service poll;

 private:
  void setupRings();
  void pollLoops();

  std::vector<std::unique_ptr<FiberLoop>> loops_;
};
