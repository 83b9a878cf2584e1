#include "core/PermissionPolicy.h"

#include <algorithm>

#include "core/IOBase.h"
#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<PermissionPolicy> permission_policy_registration("permission_policy");

VTree policy_defaults(const VTree& tree) { return VTree().set("icon", "endorsed").merge(tree); }

}  // namespace

PermissionPolicy::PermissionPolicy(const VTree& tree)
    : Component(policy_defaults(tree)),
      write_permit(VTree(this)
                       .set("name", "write_permit")
                       .set("label", "Write Permit")
                       .set("detail", "The permit that will grant writing of nodes with this permission policy.")),
      hash_stale(VTree(this)
                     .set("name", "hash_stale")
                     .set("label", "Hash Stale")
                     .set("value", "true")
                     .set("readonly", "true")
                     .set("detail", "True if an IO value has changed but the hash has not been updated yet.")) {
  get(EVENT_NODE_INITIALIZED).connect([this] {
    write_permit.get(EVENT_VALUE_CHANGED).connect([this] { updateState(); });
    updateState();
  });
}

PermissionPolicy::~PermissionPolicy() = default;

bool PermissionPolicy::isWritable() const { return write_permit.isGranted(); }

void PermissionPolicy::addIO(IOBase& io) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ios_.push_back(&io);
  }
  markStale();
}

void PermissionPolicy::removeIO(IOBase& io) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ios_.erase(std::remove(ios_.begin(), ios_.end(), &io), ios_.end());
  }
  markStale();
}

void PermissionPolicy::markStale() { hash_stale.value.set(true); }

void PermissionPolicy::updateState() {
  for (IOBase* io : ios()) io->updateWritable();
}

std::vector<IOBase*> PermissionPolicy::ios() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ios_;
}
