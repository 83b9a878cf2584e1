/*
 * A read-only zero computed from other zeros by updateCombinedValue() of the base, which sums
 * absolute values. The second constructor fills combined_ first, since setup and update work on
 * that list.
 */
#include "core/ZeroCombinedIO.h"

namespace {

VTree zero_combined_defaults(const VTree& tree) {
  return VTree()
      .set("format", ".7~r")
      .set("readonly", "true")
      .set("sequence/icon", "aimpoints-target")
      .set("sequence/start_button/icon", "aimpoints-target")
      .merge(tree);
}

}  // namespace

ZeroCombinedIO::ZeroCombinedIO(const VTree& tree) : ZeroIO(zero_combined_defaults(tree)) {}

ZeroCombinedIO::ZeroCombinedIO(const VTree& tree, const std::vector<ZeroIO*>& zeros) : ZeroCombinedIO(tree) {
  combined_.assign(zeros.begin(), zeros.end());
  setupCombinedIO();
  updateCombinedValue();
}

ZeroCombinedIO::~ZeroCombinedIO() = default;

// Not ready while this zero or its direct parent is hidden; a parent that is not an IOBase has no
// say.
bool ZeroCombinedIO::isReady() const {
  if (hidden.get()) return false;
  const auto* parent = dynamic_cast<const IOBase*>(getParent());
  return !parent || !parent->hidden.get();
}
