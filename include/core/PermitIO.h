#pragma once
// A permit: a boolean state that says whether something may happen. It is
// granted (true) while none of its interlocks (the InterlockIO children built
// under it, gathered when it is initialised) is in fault, and revoked as soon
// as one is; warnings do not revoke it. The component that holds a permit
// evaluates it and updates its output on every tick; between ticks the permit
// follows every state change of its interlocks at once. Each change fires
// event 34 (granted) or 35 (revoked) on the permit and sets its colour.
//
// The interlock list follows the tree: an interlock that starts later under
// an initialised permit enters it, one that is destroyed leaves it.
//
// Threads: update runs on whatever thread changed an interlock, evaluate and
// updateOutput on the control loop; both reach the same value from the same
// interlock states, and an equal value notifies nobody. The list is read and
// changed under the components' tree lock (Component::TreeLock).

#include <utility>
#include <vector>

#include "core/StateIO.h"

class Component;
class InterlockIO;

class PermitIO : public StateIO<bool> {
 public:
  static constexpr Events EVENT_GRANTED = static_cast<Events>(34);
  static constexpr Events EVENT_REVOKED = static_cast<Events>(35);

  explicit PermitIO(const VTree& tree);
  ~PermitIO() override;

  // Clears the latch of every interlock.
  virtual void clearFaults();
  // Evaluates every interlock, then recomputes the grant.
  virtual void evaluate();
  // Recomputes the grant from the interlocks' current states.
  virtual void update();
  // Drives the output of a permit that has one; nothing here.
  virtual void updateOutput() {}

  // The detail, then the details of every interlock.
  HTML& renderContentHTML(HTML& element) const override;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;

  bool isGranted() const { return value.get(); }
  bool isRevoked() const { return !value.get(); }
  const std::vector<InterlockIO*>& interlocks() const { return interlocks_; }

 protected:
  void started() override;

 private:
  friend class Component;
  friend class InterlockIO;

  void initialise();
  void changed();
  // Lock held.
  void enterInterlock(InterlockIO* interlock);
  void leaveInterlock(InterlockIO* interlock);

  std::vector<InterlockIO*> interlocks_;
  // The change subscriptions on the listed interlocks.
  std::vector<std::pair<const InterlockIO*, Disconnector>> subscriptions_;
  // The component whose list holds this permit; null while none does.
  Component* listedIn_ = nullptr;
  bool listed_ = false;  // the list was built
};
