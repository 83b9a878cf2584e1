/*
 * Gates writing to a group of bound IOs through a permit, and tracks whether their values still
 * match a digest that was validated. Adding, removing or changing an IO raises the stale flag,
 * updateHash turns the flag into a new digest, and refreshValidated compares that digest with the
 * validated one. The listeners connected in started() carry these changes on to updateState, which
 * shows the result and calls updateWritable on the bound IOs. The IO list is guarded by mutex_,
 * while a set of live policies shared by the whole file lets releaseIO take a pointer to a policy
 * that is already destroyed.
 */
#include "core/PermissionPolicy.h"

#include <algorithm>
#include <unordered_set>

#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/InterlockIO.h"
#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "formats/markdown.h"

namespace {

NodeFactory::Registration<PermissionPolicy> PermissionPolicy_registration("permission_policy");

VTree policy_defaults(const VTree& tree) { return VTree().set("icon", "endorsed").merge(tree); }

// The policies alive, so that an IO destroyed after its policy (the
// configured devices of the root outlive its administration node) leaves it
// alone.
// Recursive: unbinding marks the hash stale, whose subscribers may destroy
// further IOs.
std::recursive_mutex live_policies_mutex;
// Holds bare addresses. releaseIO looks a pointer up here before it touches the policy behind it.
std::unordered_set<const PermissionPolicy*> live_policies;

const char* policy_state(bool granted, bool validated) {
  if (validated) return granted ? "mutable_valid" : "immutable_valid";
  return granted ? "mutable" : "immutable";
}

// Validation outranks the permit: a validated policy is green whether it is open or closed, so the
// colour alone does not tell if writing is possible. The state text does.
const char* policy_colour(bool granted, bool validated) {
  if (validated) return "green";
  return granted ? "gold" : "gray";
}

}  // namespace

PermissionPolicy::PermissionPolicy(const VTree& tree)
    : Component(policy_defaults(tree)),
      write_permit(member::tree(this, "write_permit", "Write Permit",
                                "The permit that will grant writing of nodes with this permission policy.")),
      hash_stale(member::tree(this, "hash_stale", "Hash Stale",
                              "True if an IO value has changed but the hash has not been updated yet.")
                     .set("value", "true")
                     .set("readonly", "true")),
      hash_validated(member::tree(this, "hash_validated", "Hash Validated", "True if the hash has been validated.")
                         .set("value", "true")
                         .set("readonly", "true")),
      validate_button([this] {
        VTree button = member::tree(this, "validate_button", "Validate",
                                    "Takes the current hash and assigns it to the validated hash value.")
                           .set("icon", "endorsed")
                           .set("color", "gold")
                           .set("confirm/value", "true");
        // Connected on the tree from which the button is then built. validate() checks the permit
        // itself, so a change of the button while the permit is revoked has no effect.
        button.events().get(EVENT_VALUE_CHANGED).connect([this] { validate(); });
        return button;
      }()),
      current_hash(member::tree(this, "current_hash", "Current Hash",
                                "The SHA256 hash of the IO values with this permission policy.")),
      validated_hash(member::tree(this, "validated_hash", "Validated Hash",
                                  "The SHA256 hash of the IO values with this permission policy that has been "
                                  "validated.")
                         .set("store", "admin")) {
  // The policy's own name, known once the tree has named the node.
  validate_button.permissions.set(name.get());
  // Entered last, when the members are constructed, because releaseIO on another thread may use
  // mutex_ and the list as soon as it finds the address.
  std::lock_guard<std::recursive_mutex> lock(live_policies_mutex);
  live_policies.insert(this);
}

// releaseIO holds the same mutex for its whole run, so destruction waits here until a running
// release is done with the members. Afterwards the address is no longer found.
PermissionPolicy::~PermissionPolicy() {
  std::lock_guard<std::recursive_mutex> lock(live_policies_mutex);
  live_policies.erase(this);
}

void PermissionPolicy::started() {
  Component::started();
  write_permit.get(EVENT_VALUE_CHANGED).connect([this] { updateState(); });
  hash_validated.get(EVENT_VALUE_CHANGED).connect([this] { updateState(); });
  current_hash.get(EVENT_VALUE_CHANGED).connect([this] { refreshValidated(); });
  // Going stale withdraws the validation at once, although the two hash texts may still be equal
  // until the next updateHash. Clearing the flag does nothing here, since updateHash compares
  // again itself.
  hash_stale.get(EVENT_VALUE_CHANGED).connect([this] {
    if (hash_stale.isTrue()) hash_validated.value.set(false);
  });
  // Values set before the listeners were connected reached none of them, so both steps run once by
  // hand. The comparison comes first because updateState reads its result.
  refreshValidated();
  updateState();
}

bool PermissionPolicy::isWritable() const { return write_permit.isGranted(); }

// Names each faulted interlock behind the refusal. With two of them the text reads: closed by its
// policy "P" by A (path), B (path). Without a fault it ends after the policy's name.
std::string PermissionPolicy::closedReason() const {
  std::string faults;
  Component::TreeLock lock;
  for (const InterlockIO* interlock : write_permit.interlocks()) {
    if (!interlock->isFault()) continue;
    faults += faults.empty() ? " by " : ", ";
    faults += interlock->getLabel() + " (" + interlock->getPath() + ")";
  }
  return "closed by its policy \"" + name.get() + "\"" + faults;
}

// --- bound IOs ------------------------------------------------------------------------

void PermissionPolicy::addIO(IOBase& io) {
  {
    // Released before markStale: raising the flag can run listeners down to updateState, which
    // calls ios() and locks this non-recursive mutex again. Holding it across that call would
    // deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    ios_.push_back(&io);
  }
  markStale();
}

void PermissionPolicy::removeIO(IOBase& io) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes out every entry of this IO, since addIO does not look for duplicates.
    ios_.erase(std::remove(ios_.begin(), ios_.end(), &io), ios_.end());
  }
  markStale();
}

// For an IO that may outlive its policy: the pointer may dangle, so it is compared by address
// until found among the live ones. The lock stays held through removeIO, which keeps the policy
// from being destroyed on another thread meanwhile.
void PermissionPolicy::releaseIO(PermissionPolicy* policy, IOBase& io) {
  if (!policy) return;
  std::lock_guard<std::recursive_mutex> lock(live_policies_mutex);
  if (!live_policies.count(policy)) return;
  bool bound = false;
  {
    // Has a scope of its own because removeIO locks the same mutex again.
    std::lock_guard<std::mutex> list_lock(policy->mutex_);
    bound = std::find(policy->ios_.begin(), policy->ios_.end(), &io) != policy->ios_.end();
  }
  // An IO that is not listed is skipped, as removeIO would mark the hash stale without anything
  // having changed.
  if (bound) policy->removeIO(io);
}

// Hands out a copy, so that updateState can call into the IOs without holding mutex_.
std::vector<IOBase*> PermissionPolicy::ios() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ios_;
}

// Computes nothing, so that many changes between two runs of updateHash cost one digest.
void PermissionPolicy::markStale() { hash_stale.value.set(true); }

// --- hash -------------------------------------------------------------------------------

std::string PermissionPolicy::hashInput() const {
  std::string input;
  std::string text;
  // Under the list's lock: an IO being destroyed waits in releaseIO until
  // its value has been read.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const IOBase* io : ios_) {
    text.clear();
    if (const FieldBase* field = io->valueField()) field->appendText(text);
    // The length in front keeps neighbouring values apart: "1" and "23" give 1:12:23, while "12"
    // and "3" give 2:121:3. Without it both would read 123. The order of binding counts as well.
    input += std::to_string(text.size());
    input += ':';
    input += text;
  }
  return input;
}

void PermissionPolicy::updateHash() {
  if (!hash_stale.isTrue()) return;
  // Cleared first: a value that changes while the values are read marks
  // the hash stale again for the next run.
  hash_stale.value.set(false);
  current_hash.setDigestOf(hashInput());
  // Called even if the digest came out as before: going stale had withdrawn the validation, and
  // this comparison restores it when the values are back at the validated ones.
  refreshValidated();
}

void PermissionPolicy::validate() {
  if (!isWritable()) return;
  // Brings the digest up to date first, so that the values of now are validated and not those of
  // the last run.
  updateHash();
  const std::string current = current_hash.value.get();
  if (validated_hash.isUnset() || validated_hash.value.get() != current) validated_hash.value.set(current);
  refreshValidated();
}

void PermissionPolicy::refreshValidated() {
  // Two unset hashes do not count as a match.
  hash_validated.value.set(!validated_hash.isUnset() && !current_hash.isUnset() &&
                           validated_hash.value.get() == current_hash.value.get());
}

void PermissionPolicy::updateState() {
  const bool granted = write_permit.isGranted();
  const bool validated = hash_validated.isTrue();
  state.value.set(policy_state(granted, validated));
  state.color.set(policy_colour(granted, validated));
  validate_button.readonly.set(!granted);
  validate_button.color.set(granted ? "gold" : "gray");
  for (IOBase* io : ios()) io->updateWritable();
}

// --- pages --------------------------------------------------------------------------------

HTML& PermissionPolicy::renderContentHTML(HTML& element) const {
  if (!detail.get().empty())
    element.addChild("p").setAttribute("class", "bp5-text-small bp5-text-muted").setText(detail.get());
  HTML& row = element.addRow("gaps align-center justify-between");
  hash_stale.renderPreviewHTML(row).addClass("bp5-inline");
  hash_validated.renderPreviewHTML(row).addClass("bp5-inline");
  validate_button.renderPreviewHTML(row);
  current_hash.renderPreviewHTML(element).addClass("bp5-inline bp5-fill");
  validated_hash.renderPreviewHTML(element).addClass("bp5-inline bp5-fill");
  write_permit.renderDetailsHTML(element);
  return element;
}

markdown::Document& PermissionPolicy::describeClass(markdown::Document& doc) const {
  Component::describeClass(doc);
  return doc.append(
      "This type of component is a policy that controls the write access to a group of IOs using the write "
      "permit.");
}

markdown::Document& PermissionPolicy::describeType(markdown::Document& doc) const {
  Component::describeType(doc);
  return doc.append(
      "This class of component controls the write access to a group of IOs, defined by the permissions field, "
      "using a permit to determine writability. The hash is updated asynchronously when the IOs change. The policy "
      "will report a stale hash immediately, but the value of the hash will not be updated until the next update no "
      "greater than 1 second later.");
}
