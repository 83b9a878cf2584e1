#pragma once
// Tells an owner when a waiting action may start: the owner arms the trigger
// when it begins to wait, polls takeTrigger from its own loop and starts the
// action on the first poll that fires; firing disarms. The base fires while
// "enabled" is on; a disabled trigger cannot be armed, and owners test
// isDisabled to start without waiting.
//
// Not registered with the node factory: owners build triggers as members.
//
// Threads: the owner polls on its own thread while commands arm and disarm
// on theirs; the armed flag is an atomic.

#include <atomic>

#include "core/DigitalIO.h"
#include "core/Node.h"

class TriggerNode : public Node {
 public:
  explicit TriggerNode(const VTree& tree);
  ~TriggerNode() override;

  virtual bool isTriggered();
  // True once when armed and triggered, which disarms.
  virtual bool takeTrigger();

  HTML& renderContentHTML(HTML& element) const override;
  // The summary, then the "enabled" switch.
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Node::renderSummaryHTML;

  void arm();
  void disarm() { armed_.store(false); }
  bool isArmed() const { return armed_.load(); }
  bool isDisarmed() const { return !armed_.load(); }
  bool isDisabled() const { return !enabled.value.get(); }

 private:
  std::atomic<bool> armed_{false};

 public:
  DigitalIO enabled;
};
