#pragma once
// A node that is also a task sequence (core/Sequence.h). Users see the run as
// a state ("ready", "running", "complete") with a colour, and press start,
// stop, reset or the universal button (start when idle, stop when running).
// The tasks run on the root's general context "async", each node through its
// own strand. The steps of a run are node events:
//   48 the state was reset (every clear: start, stop, reset button);
//   23 the run queues its tasks (on the caller of start): append them here;
//   13 the run has begun (on the strand), the state reads "running";
//   32 the run has completed (on the strand);
//   19 the run was stopped (on the caller of stop).
// A node outside a root tree stays unattached: its starts run nothing.
//
// A start may be guarded: the guard names the reason a start is refused now
// ("" lets it go). A refused start logs one "Error: " line and leaves the
// sequence as it was, with nothing queued and no event fired. A guarded start
// holds the components' tree lock from the guard's answer to the end of the
// queue event, so that what the guard checks (a controller's command, taken
// under that lock) cannot change before the run counts as running.

#include <functional>
#include <mutex>
#include <string>

#include "core/ButtonIO.h"
#include "core/Node.h"
#include "core/Sequence.h"
#include "core/StateIO.h"
#include "core/StringIO.h"

class HTML;

enum SequenceEvents : std::uint16_t {
  EVENT_SEQUENCE_BEGIN = 13,
  EVENT_SEQUENCE_STOPPED = 19,
  EVENT_SEQUENCE_QUEUE = 23,
  EVENT_SEQUENCE_COMPLETE = 32,
  EVENT_SEQUENCE_RESET = 48,
};

class SequenceNode : public Node, public Sequence {
 public:
  explicit SequenceNode(const VTree& tree);
  ~SequenceNode() override;

  // Attaches the sequence to the root's general context.
  void init1() override;

  // --- Sequence operations --------------------------------------------------------
  void queueSequence() override;
  void onBegin() override;
  void next(int& n) override;
  void onComplete() override;
  void clear() override;
  void stop() override;
  // Sequence::start unless the guard refuses.
  void start() override;

  using StartGuard = std::function<std::string()>;
  // Replaces the guard; an empty one lets every start go.
  void guardStart(StartGuard guard);
  bool isStartGuarded() const;

  // Stop when the state reads "running", otherwise start.
  virtual void toggle();
  // The start and universal buttons spin while the state reads "running".
  virtual void refreshButtons();
  // The universal button's input element, marked iconic; returned so that a
  // caller can add attributes.
  virtual HTML& universalButtonOptions(HTML& parent) const;

  bool isRunning() const;
  bool isIdle() const;

  StateIO<std::string> state;
  StringIO reset_state;
  ButtonIO start_button;
  ButtonIO stop_button;
  ButtonIO reset_button;
  ButtonIO universal_button;

 private:
  void onInitialized();
  void applyResetState();
  void emitEvent(std::uint16_t id) { emit(static_cast<Events>(id)); }

  mutable std::mutex guard_mutex_;
  StartGuard guard_;
};
