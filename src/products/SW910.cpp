#include "products/SW910.h"

#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<SW910> SW910_registration("sw910");

VTree sw910_defaults(const VTree& tree) {
  return VTree()
      .set("label", "SW910")
      .set("icon", "data-lineage")
      .set("detail", "10 loop fiber optic controller.")
      .set("pruss_1/pru0/install/value", "sw910_watchdog")
      .set("pruss_2/pru0/install/value", "sw910_pru0")
      .set("pruss_2/pru1/install/value", "sw910_pru1")
      .merge(tree);
}

}  // namespace

SW910::SW910(const VTree& tree)
    : AM572X(sw910_defaults(tree)),
      poll(member::tree(this, "poll", "Poll", "The primary service for fiber communications.").set("rate/value", "20")) {
  poll.get(Service::EVENT_PROCESS).connect([this] { pollLoops(); });
  for (unsigned n = 1; n <= kLoops; ++n) loops_.push_back(std::make_unique<FiberLoop>(VTree()));
  for (unsigned n = 1; n <= kLoops; ++n) {
    const std::string number = std::to_string(n);
    loops_[n - 1]->configure(VTree(this).set("name", "loop_" + number).set("label", "Fiber Loop " + number));
  }
  pruss_2.get(RegisterComponent::EVENT_REGISTERS_MAPPED).connect([this] { setupRings(); });
}

SW910::~SW910() {
  // The poll service's thread walks the loops, which go before the service.
  poll.Context::stop();
  poll.join();
}

void SW910::setupRings() {
  std::uint8_t* shared = pruss_2.shared_ram.load(std::memory_order_acquire);
  if (!shared) return;
  std::vector<FiberLoop*> loops;
  for (auto& loop : loops_) loops.push_back(loop.get());
  FiberLoop::attachRings(shared + kRingBlock, loops);
}

void SW910::pollLoops() {
  for (auto& loop : loops_) loop->receive();
  for (auto& loop : loops_) loop->evaluateSlaves();
}

HTML& SW910::renderContentHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  row.addClass("grow-1 wrap");
  for (const auto& loop : loops_) loop->renderPreviewHTML(row).setAttribute("style", "max-width: 16rem; width: 16rem;");
  return element;
}
