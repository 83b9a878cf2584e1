/*
 * Grants a permit while none of its child interlocks is faulted. On start, initialise() takes in
 * the interlocks by index, subscribes to each, enters itself with the parent component and has
 * evaluate() decide the first value. Later changes of an interlock call update(), and changed()
 * turns a new permit value into a colour and a granted or revoked event. The list, the
 * subscriptions and each interlock's back pointer belong together, so enterInterlock and
 * leaveInterlock change all three.
 */
#include "core/PermitIO.h"

#include <algorithm>
#include <mutex>

#include "core/Component.h"
#include "core/InterlockIO.h"
#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "formats/markdown.h"

namespace {

NodeFactory::Registration<PermitIO> permit_io_registration("permit_io");

VTree permit_defaults(const VTree& tree) {
  return VTree().set("detail", "A permit defined by a set of interlocks.").set("icon", "key").merge(tree);
}

}  // namespace

PermitIO::PermitIO(const VTree& tree) : StateIO<bool>(permit_defaults(tree)) {}

void PermitIO::started() {
  StateIO<bool>::started();
  initialise();
}

// Unhooks both directions under the tree lock: the parent and the interlocks lose their pointers
// to this permit, and the subscriptions, whose handlers capture it, are ended.
PermitIO::~PermitIO() {
  Component::TreeLock lock;
  if (listedIn_) listedIn_->leavePermit(this);
  for (InterlockIO* interlock : interlocks_) interlock->permit_ = nullptr;
  for (auto& subscription : subscriptions_) subscription.second();
  Component::unitGone(this);
}

void PermitIO::initialise() {
  get(EVENT_VALUE_CHANGED).connect([this] { changed(); });
  // Set by hand, because the listener above hears only of changes and the first evaluation may
  // leave the value as it is.
  color.set(isGranted() ? "green" : "red");
  const std::vector<InterlockIO*> interlocks = childrenByIndex<InterlockIO>();
  {
    Component::TreeLock lock;
    for (InterlockIO* interlock : interlocks) enterInterlock(interlock);
    listed_ = true;
    if (Component* parent = Component::listParent(this)) parent->enterPermit(this);
    Component::treeChanged();
  }
  // Runs after all interlocks have entered, so the permit is not decided on part of them.
  evaluate();
}

void PermitIO::enterInterlock(InterlockIO* interlock) {
  // Entering twice must not add a second list entry or subscription.
  if (interlock->permit_ == this) return;
  // An interlock belongs to one permit at a time, so the former one drops it and its subscription
  // first.
  if (interlock->permit_) interlock->permit_->leaveInterlock(interlock);
  // Keeps the list sorted by index. An equal index goes behind those present: a new 2 entering 1,
  // 2, 3 lands between 2 and 3.
  auto at = std::upper_bound(interlocks_.begin(), interlocks_.end(), interlock,
                             [](const InterlockIO* a, const InterlockIO* b) { return a->getIndex() < b->getIndex(); });
  interlocks_.insert(at, interlock);
  interlock->permit_ = this;
  subscriptions_.emplace_back(interlock, interlock->get(EVENT_VALUE_CHANGED).connect([this] { update(); }));
  Component::treeChanged();
}

void PermitIO::leaveInterlock(InterlockIO* interlock) {
  interlocks_.erase(std::remove(interlocks_.begin(), interlocks_.end(), interlock), interlocks_.end());
  interlock->permit_ = nullptr;
  for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
    if (it->first != interlock) continue;
    it->second();
    subscriptions_.erase(it);
    // The erase has invalidated the iterator, and enterInterlock leaves at most one subscription
    // for an interlock.
    break;
  }
  Component::treeChanged();
}

void PermitIO::changed() {
  const bool granted = isGranted();
  color.set(granted ? "green" : "red");
  emit(granted ? EVENT_GRANTED : EVENT_REVOKED);
}

// By index under the lock: an interlock's evaluation runs listeners, which
// may change the list on this thread.

void PermitIO::clearFaults() {
  Component::TreeLock lock;
  for (std::size_t i = 0; i < interlocks_.size(); ++i) interlocks_[i]->clearLatch();
}

// Has each interlock evaluate itself and does not stop at the first fault, so that the later ones
// are brought up to date too. An empty list grants the permit.
void PermitIO::evaluate() {
  Component::TreeLock lock;
  bool fault = false;
  for (std::size_t i = 0; i < interlocks_.size(); ++i) {
    InterlockIO* interlock = interlocks_[i];
    interlock->evaluate(false);
    if (i >= interlocks_.size() || interlocks_[i] != interlock) {
      // The evaluation changed the list: go on after this interlock, or from
      // its place when it is gone.
      auto it = std::find(interlocks_.begin(), interlocks_.end(), interlock);
      if (it == interlocks_.end()) {
        // With A, B, C and B gone at index 1, C has moved to 1: stepping back to 0 lets the
        // increment reach it.
        --i;  // (wraps at 0; the loop's increment brings it back)
        continue;
      }
      // If B's evaluation removed A, B is now at 0 and the loop goes on with C at 1.
      i = static_cast<std::size_t>(it - interlocks_.begin());
    }
    if (interlock->isFault()) fault = true;
  }
  value.set(!fault);
}

// Reads the faults as they stand, without evaluating the interlocks again, so the first fault
// settles the result.
void PermitIO::update() {
  Component::TreeLock lock;
  bool fault = false;
  for (const InterlockIO* interlock : interlocks_) {
    if (interlock->isFault()) {
      fault = true;
      break;
    }
  }
  value.set(!fault);
}

HTML& PermitIO::renderContentHTML(HTML& element) const {
  if (!detail.get().empty()) element.addChild("p").setAttribute("class", "bp5-text-small bp5-text-muted").setText(detail.get());
  for (const InterlockIO* interlock : interlocks_) interlock->renderDetailsHTML(element);
  return element;
}

markdown::Document& PermitIO::describeClass(markdown::Document& doc) const {
  IOBase::describeClass(doc);
  markdown::code(doc, "PermitIO");
  return doc.append(
      " monitors the state of all child interlocks. The permit is only true (granted) if all child interlocks are "
      "not faulted. Otherwise it is false (revoked).");
}

markdown::Document& PermitIO::describeType(markdown::Document& doc) const {
  IOBase::describeType(doc);
  markdown::code(doc, "PermitIO");
  return doc.append(
      " is a state IO that monitors the state of all child interlocks. The permit is only true (granted) if all "
      "child interlocks are not faulted. Otherwise it is false (revoked).");
}
