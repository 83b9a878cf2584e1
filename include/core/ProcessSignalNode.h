#pragma once
// A named digital signal that the PRU firmware handles in real time for a
// process controller ("in_gate", "out_dose_enable", ...). The node gathers
// the pins that serve it into its R mask (one bit per PRU GPIO index), writes
// the mask into the signal's record in the controller's PRU register block
// and mirrors the state word that the firmware writes back.
//
// Record (little-endian 32-bit words): 0 the R mask (written here), 4 the
// state (the firmware's), 8 the previous state (the firmware's, inputs only).
//
// Not registered with the node factory: controllers build the nodes as
// members and hand them their records on every cycle.
//
// Threads: setSignal runs on the controller's cycle thread, mask
// recomputations on whichever thread changes a pin. The record words are
// shared with the firmware and accessed as relaxed atomics.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/IO.h"
#include "core/Node.h"

class ProcessSignalNode : public Node {
 public:
  explicit ProcessSignalNode(const VTree& tree);
  ~ProcessSignalNode() override;

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Node::renderSummaryHTML;

  // Writes the mask into the bound record and mirrors its state word.
  virtual void update();
  // Binds the record (a null one keeps the binding), then updates.
  void setSignal(std::uint32_t* record);
  // The mask of the pins that serve this signal, then an update.
  void updateMask();

 protected:
  std::uint32_t* record() const { return record_.load(); }
  static std::uint32_t loadWord(const std::uint32_t* record, int index);
  // The rows of the content: the detail, then the mask and the state.
  HTML& renderSignalHTML(HTML& element) const;

 private:
  void onInitialized();

  std::atomic<std::uint32_t*> record_{nullptr};
  std::vector<Disconnector> pin_subscriptions_;

 public:
  IO<unsigned int> r_mask;
  IO<unsigned int> current_state;
};
