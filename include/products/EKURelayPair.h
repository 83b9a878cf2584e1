#pragma once
// One interlock relay of the EKU, watched through its two redundant readback
// contacts A and B (expander inputs owned elsewhere): both high while the
// relay is closed, both low while it is open. The pair mirrors the contacts
// into "sense_a" and "sense_b", shows the relay's "state" ("closed" green,
// "open" orange, "fault" red when they disagree) and owns a weld-detect
// interlock that faults once the contacts have disagreed for its condition
// time (1 s), the sign of a relay welded open or closed. A contact that was
// never read reads as low; an interlock whose senses were never both set
// sees no fault. While the expander of a contact does not answer, the relay
// is unsupervised: the state is "fault" and the interlock faults as for a
// disagreement. Hidden unless the configuration shows it.
//
// Threads: the evaluation runs on the thread that changes a contact (the
// expander driver's), on the owner's evaluation threads and in the control
// loop. Each run reads the contacts' levels and writes what follows from them
// under the pair's lock, so that the last run leaves the values of the levels
// that stand; an equal value changes nothing.

#include <atomic>
#include <mutex>
#include <string>

#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/InterlockIO.h"

class EKURelayPair : public Component {
 public:
  // The contacts must outlive the pair.
  EKURelayPair(const VTree& tree, DigitalIO& contact_a, DigitalIO& contact_b);
  ~EKURelayPair() override;

  void onEvaluate() override;

  // The weld-detect condition: both senses set and different.
  bool contactsDisagree() const;

 private:
  void onInitialized();

  DigitalIO& contact_a_;
  DigitalIO& contact_b_;
  Disconnector contact_a_changed_;
  Disconnector contact_b_changed_;
  std::recursive_mutex evaluate_mutex_;
  std::atomic<bool> contacts_silent_{false};
  Disconnector driver_changed_[2];

 public:
  // The relay's state is the component's own "state".
  DigitalIO sense_a;
  DigitalIO sense_b;
  InterlockIO weld_detect_interlock;
};
