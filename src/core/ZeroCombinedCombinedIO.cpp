/*
 * Combines the combined zeros found at any depth below its parent. They are gathered at node
 * initialization, and combined_ is filled before the setup and update that use it.
 */
#include "core/ZeroCombinedCombinedIO.h"

#include "formats/HTML.h"

ZeroCombinedCombinedIO::ZeroCombinedCombinedIO(const VTree& tree) : ZeroCombinedIO(tree) {
  get(EVENT_NODE_INITIALIZED).connect([this] { gatherCombinedZeros(); });
}

ZeroCombinedCombinedIO::~ZeroCombinedCombinedIO() = default;

void ZeroCombinedCombinedIO::gatherCombinedZeros() {
  auto* parent = dynamic_cast<Node*>(getParent());
  if (!parent) return;
  std::vector<MeasureIO*> zeros;
  parent->forEachChildNodeRecursive<ZeroCombinedIO>([this, &zeros](ZeroCombinedIO* zero) {
    // The search can meet this object too, and including it would feed its own result back into
    // the sum.
    if (zero != this) zeros.push_back(zero);
  });
  combined_ = std::move(zeros);
  setupCombinedIO();
  updateCombinedValue();
}

HTML& ZeroCombinedCombinedIO::renderContentHTML(HTML& element) const { return MeasureIO::renderContentHTML(element); }
