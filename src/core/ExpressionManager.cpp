#include "core/ExpressionManager.h"

#include <mutex>

#include "core/Expression.h"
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

// One lock for every manager's list and every IO's link to its manager: an IO
// may go away on another thread than the control loop that walks the list.
std::mutex expression_registry_mutex;

}  // namespace

ExpressionManager::ExpressionManager(const VTree& tree) : Component(expression_defaults(tree)) {}

ExpressionManager::~ExpressionManager() {
  std::lock_guard<std::mutex> lock(expression_registry_mutex);
  for (Entry& entry : entries_) releaseEntry(entry);
  entries_.clear();
}

void ExpressionManager::releaseEntry(Entry& entry) {
  entry.onSymbol();
  Expression::global_symbols.releaseVariable(entry.variable);
  entry.io->expressionManager_.store(nullptr, std::memory_order_release);
}

void ExpressionManager::addSymbolIO(IOBase& io) {
  const std::string name = io.symbol.get();
  if (name.empty()) return;
  std::lock_guard<std::mutex> lock(expression_registry_mutex);
  // Started twice (a subtree brought up again): registered once.
  if (io.expressionManager_.load(std::memory_order_acquire)) return;
  auto variable = std::make_shared<ExpressionVariable>(io.snapshot());
  // A refused name (invalid, reserved, held by an earlier IO) is silent: the
  // IO stays listed without a variable and expressions naming it do not
  // compile.
  Expression::global_symbols.addVariable(name, variable);
  IOBase* target = &io;
  Disconnector onSymbol = io.symbol.get(EVENT_VALUE_CHANGED).connect(
      [target, variable] { Expression::global_symbols.rebindVariable(target->symbol.get(), variable); });
  entries_.push_back(Entry{&io, std::move(variable), std::move(onSymbol)});
  io.expressionManager_.store(this, std::memory_order_release);
}

void ExpressionManager::removeSymbolIO(IOBase& io) {
  if (!io.expressionManager_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(expression_registry_mutex);
  ExpressionManager* manager = io.expressionManager_.load(std::memory_order_acquire);
  if (!manager) return;
  auto& entries = manager->entries_;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->io != &io) continue;
    releaseEntry(*it);
    entries.erase(it);
    break;
  }
}

void ExpressionManager::updateSnapshots() {
  std::lock_guard<std::mutex> lock(expression_registry_mutex);
  for (const Entry& entry : entries_) entry.io->takeSnapshot();
}

std::vector<IOBase*> ExpressionManager::symbolIOs() const {
  std::lock_guard<std::mutex> lock(expression_registry_mutex);
  std::vector<IOBase*> ios;
  ios.reserve(entries_.size());
  for (const Entry& entry : entries_) ios.push_back(entry.io);
  return ios;
}
