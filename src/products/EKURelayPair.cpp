#include "products/EKURelayPair.h"

#include "core/member.h"
#include "devices/I2CSlave.h"

namespace {

VTree eku_relay_pair_defaults(const VTree& tree) { return VTree().set("hidden", "true").merge(tree); }

const char* const kEkuSenseDetail = "One of two redundant relay readbacks. High when the relay is closed.";

VTree eku_sense_tree(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label, kEkuSenseDetail).set("readonly", "true");
}

// A contact that was never read counts as low.
bool eku_contact_level(const DigitalIO& contact) { return !contact.value.isUnset() && contact.value.get(); }

}  // namespace

EKURelayPair::EKURelayPair(const VTree& tree, DigitalIO& contact_a, DigitalIO& contact_b)
    : Component(eku_relay_pair_defaults(tree)),
      contact_a_(contact_a),
      contact_b_(contact_b),
      sense_a(eku_sense_tree(this, "sense_a", "A")),
      sense_b(eku_sense_tree(this, "sense_b", "B")),
      weld_detect_interlock(member::tree(this, "weld_detect_interlock", "Relay Weld Detect",
                                         "The relay may be welded in the open or closed position.")
                                .set("condition_time/value", "1"),
                            [this] { return contactsDisagree() || contacts_silent_.load(); },
                            InterlockIO::Observed{std::ref<Vertex>(sense_a), std::ref<Vertex>(sense_b)}) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

EKURelayPair::~EKURelayPair() {
  // The contacts belong to the expanders, which may outlive the pair.
  contact_a_changed_();
  contact_b_changed_();
  for (Disconnector& driver : driver_changed_) driver();
}

void EKURelayPair::onInitialized() {
  contact_a_changed_ = contact_a_.get(EVENT_VALUE_CHANGED).connect([this] { onEvaluate(); });
  contact_b_changed_ = contact_b_.get(EVENT_VALUE_CHANGED).connect([this] { onEvaluate(); });
  // A driver that stops answering changes no contact.
  for (std::size_t i = 0; i < 2; ++i)
    if (auto* driver = dynamic_cast<I2CSlave*>((i == 0 ? contact_a_ : contact_b_).getParent()))
      driver_changed_[i] = driver->connected.get(EVENT_VALUE_CHANGED).connect([this] { onEvaluate(); });
  onEvaluate();
}

bool EKURelayPair::contactsDisagree() const {
  if (sense_a.value.isUnset() || sense_b.value.isUnset()) return false;
  return sense_a.value.get() != sense_b.value.get();
}

void EKURelayPair::onEvaluate() {
  // Three threads evaluate: the levels are read and the senses and state
  // written under one lock, so a run that read older levels cannot write
  // after the run of the change that followed them. Recursive: a sense's
  // interlock evaluates the pair's component, which comes back here.
  std::lock_guard<std::recursive_mutex> lock(evaluate_mutex_);
  const bool a = eku_contact_level(contact_a_);
  const bool b = eku_contact_level(contact_b_);
  // Contacts whose expander does not answer say nothing of the relay now.
  const bool silent = I2CSlave::driverNotAnswering(contact_a_) || I2CSlave::driverNotAnswering(contact_b_);
  contacts_silent_.store(silent);
  sense_a.value.set(a);
  sense_b.value.set(b);
  const char* text = "fault";
  const char* colour = "red";
  if (!silent && a && b) {
    text = "closed";
    colour = "green";
  } else if (!silent && !a && !b) {
    text = "open";
    colour = "orange";
  }
  state.value.set(text);
  state.color.set(colour);
}
