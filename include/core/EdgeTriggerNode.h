#pragma once
// A trigger that fires when the selected source lies beyond a threshold in
// the direction of the mode: "rising" above, "falling" below (strictly; a
// value that is not a number never fires). Without a source, or with a mode
// that names neither option, an armed trigger fires at the next poll. Unlike
// the base, an armed edge trigger still fires after "enabled" is switched off.
//
// The owner adds the candidate sources as options of "source" before the
// trigger starts; the threshold's units follow the selected source.
//
// Threads: the source is read by the polling thread and replaced by the
// thread that changes the selection; both go through a small lock.

#include <mutex>

#include "core/ButtonIO.h"
#include "core/IO.h"
#include "core/SelectIO.h"
#include "core/TriggerNode.h"

class EdgeTriggerNode : public TriggerNode {
 public:
  explicit EdgeTriggerNode(const VTree& tree);
  // Ends the units subscription on the source, which may outlive the trigger.
  ~EdgeTriggerNode() override;

  bool isTriggered() override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using TriggerNode::renderSummaryHTML;

  void setSourcePointer(IO<float>* source);
  // Binds the selected option of "source" when it is a float IO.
  void updateSource();
  IO<float>* sourcePointer() const;

 private:
  void copyUnits(const std::string& units);

  mutable std::mutex source_mutex_;
  IO<float>* source_ = nullptr;
  Disconnector source_disconnect_;

 public:
  SelectIO source;
  SelectIO mode;
  ButtonIO rising;
  ButtonIO falling;
  IO<float> threshold;
};
