#include "products/ZEK7.h"

#include "core/NodeFactory.h"
#include "core/Root.h"

namespace {

NodeFactory::Registration<ZEK7> ZEK7_registration("zek7");

}  // namespace

ZEK7::ZEK7(const VTree& tree) : ZEK6(tree) {}

ZEK7::~ZEK7() = default;

void ZEK7::init1() {
  ZEK6::init1();
  // The control loop reads the period at its first run, after the start
  // passes, so the new period holds from the first evaluation on.
  if (auto* root = dynamic_cast<Root*>(getRoot()))
    if (root->evaluate_period.value.get() != kEvaluatePeriod) root->evaluate_period.value.set(kEvaluatePeriod);
}

bool ZEK7::isAcquiring() const { return true; }
