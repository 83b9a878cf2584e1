#include "core/IOBase.h"

#include <mutex>

#include "core/ExpressionManager.h"
#include "core/NodeFactory.h"
#include "core/PermissionManager.h"
#include "core/PermissionPolicy.h"
#include "core/RootServices.h"
#include "core/SessionAccess.h"
#include "core/WriteGate.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<IOBase> io_base_registration("io");

// Bindings change rarely (start passes, a changed permissions or readonly
// attribute) but may be asked for by two threads at once; one lock for all of
// them keeps an IO from being listed twice. Recursive, because registering
// with a policy fires its subscribers, which may change another binding.
std::recursive_mutex binding_mutex;

VTree io_base_defaults(const VTree& tree) { return VTree().set("icon", "numerical").merge(tree); }

}  // namespace

IOBase::IOBase(const VTree& tree)
    : Node(io_base_defaults(tree)), value_type(this) {}

IOBase::~IOBase() { leaveBindings(); }

void IOBase::leaveBindings() {
  ExpressionManager::removeSymbolIO(*this);
  PermissionPolicy::releaseIO(policy_.exchange(nullptr, std::memory_order_acq_rel), *this);
}

// --- writability ------------------------------------------------------------------

bool IOBase::isWritable() const {
  if (claimant()) return false;
  if (readonly.timestamp() != 0 && readonly.get()) return false;
  if (PermissionPolicy* bound = policy()) return bound->isWritable();
  return !policyMissing_.load(std::memory_order_acquire);
}

std::string IOBase::writeRefusal(const OutsideWriter& writer) const {
  if (const Node* owner = claimant()) return "owned by " + owner->getPath();
  if (!writer.pastReadonly && readonly.timestamp() != 0 && readonly.get()) return "read-only";
  if (PermissionPolicy* bound = policy()) {
    if (!bound->isWritable()) return bound->closedReason();
  } else if (policyMissing_.load(std::memory_order_acquire)) {
    return "its permission policy \"" + permissions.get() + "\" does not exist";
  }
  if (!needsLogin()) return std::string();
  switch (writer.login) {
    case OutsideWriter::Login::Token:
      return SessionAccess::loginRefusal(*this, writer.access.get());
    case OutsideWriter::Login::Impossible:
      return "writing it needs a login, and no login can be given here";
    case OutsideWriter::Login::NotAsked:
    case OutsideWriter::Login::Granted:
      break;
  }
  return std::string();
}

void IOBase::updateWritable() { writable.set(isWritable()); }

void IOBase::claimFor(const Node& owner) {
  claimant_.store(&owner, std::memory_order_release);
  updateWritable();
}

bool IOBase::needsLogin() const {
  if (loginRequired_.load(std::memory_order_acquire)) return true;
  const PermissionPolicy* bound = policy();
  if (!bound) return false;
  const StringView name(bound->getName());
  return name == "protected" || name == "prescription";
}

void IOBase::updatePermissions() {
  {
    RootServices::Hold root;
    std::lock_guard<std::recursive_mutex> lock(binding_mutex);
    if (root && permissions.timestamp() != 0) {
      const std::string name = permissions.get();
      PermissionPolicy* found = nullptr;
      if (!name.empty()) {
        if (PermissionManager* manager = PermissionManager::of(dynamic_cast<Vertex*>(root.get())))
          found = manager->findPolicy(name);
        if (!found) LOG("Error: ", "Permission policy '", name, "' not found for ", getPath());
      }
      PermissionPolicy* bound = policy();
      if (found != bound) {
        if (bound) bound->removeIO(*this);
        policy_.store(found, std::memory_order_release);
        if (found) found->addIO(*this);
      }
      policyMissing_.store(!name.empty() && !found, std::memory_order_release);
      if (found && !policyWatched_) {
        policyWatched_ = true;
        // Follows later rebinding: the policy bound when the value changes.
        get(EVENT_VALUE_CHANGED).connect([this] {
          if (PermissionPolicy* current = policy()) current->markStale();
        });
      }
    }
  }
  updateWritable();
}

// --- start pass -------------------------------------------------------------------

void IOBase::init3() {
  Node::init3();
  // From here on the permissions and readonly fields rebind the IO on each
  // change themselves.
  updatePermissions();
  if (symbol.hasText()) {
    Vertex* top = getRoot();
    if (dynamic_cast<RootServices*>(top)) {
      if (auto* expressions = dynamic_cast<ExpressionManager*>(top->findChild("expressions")))
        expressions->addSymbolIO(*this);
    }
  }
}

// --- value forwarders -------------------------------------------------------------

bool IOBase::isBool() const {
  const FieldBase* field = valueField();
  return field && field->isBool();
}

bool IOBase::isFloatingPoint() const {
  const FieldBase* field = valueField();
  return field && field->isFloatingPoint();
}

bool IOBase::isDouble() const {
  const FieldBase* field = valueField();
  return field && field->isDouble();
}

bool IOBase::isInteger() const {
  const FieldBase* field = valueField();
  return field && field->isInteger();
}

bool IOBase::isString() const {
  const FieldBase* field = valueField();
  return field && field->isString();
}

void IOBase::formatValue(std::string& out, StringView text) const {
  if (const FieldBase* field = valueField()) field->formatValue(out, text);
}

bool IOBase::isNumeric() const {
  const FieldBase* field = valueField();
  return field && field->isNumber();
}

// --- input choices ----------------------------------------------------------------

const char* IOBase::inputType() const {
  if (isBool()) return "checkbox";
  if (!isNumeric() || (readonly.timestamp() != 0 && readonly.get())) return "text";
  return "number";
}

const char* IOBase::inputValueAttribute() const { return isBool() ? "checked" : "value"; }

const char* IOBase::inputStep() const { return "any"; }
