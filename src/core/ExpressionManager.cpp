#include "core/ExpressionManager.h"

#include "core/IOBase.h"
#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<ExpressionManager> expression_manager_registration("expression_manager");

VTree expression_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Expression Engine")
      .set("detail", "A service for managing expressions.")
      .set("icon", "derive-column")
      .merge(tree);
}

}  // namespace

ExpressionManager::ExpressionManager(const VTree& tree) : Component(expression_defaults(tree)) {}

ExpressionManager::~ExpressionManager() = default;

void ExpressionManager::addSymbolIO(IOBase& io) {
  if (!io.symbol.hasText()) return;
  ios_.push_back(&io);
}

void ExpressionManager::updateSnapshots() {
  for (IOBase* io : ios_) io->takeSnapshot();
}
