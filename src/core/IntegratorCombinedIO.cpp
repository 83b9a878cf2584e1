/*
 * Shows several integrators as one: the list must be stored before the setup and the first sum,
 * which work on it.
 */
#include "core/IntegratorCombinedIO.h"

IntegratorCombinedIO::IntegratorCombinedIO(const VTree& tree) : IntegratorIO(tree) {}

IntegratorCombinedIO::IntegratorCombinedIO(const VTree& tree, const std::vector<IntegratorIO*>& integrators)
    : IntegratorIO(tree) {
  combined_.assign(integrators.begin(), integrators.end());
  setupCombinedIO();
  updateCombinedValue();
}

IntegratorCombinedIO::~IntegratorCombinedIO() = default;
