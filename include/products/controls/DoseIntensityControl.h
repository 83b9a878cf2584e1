#pragma once
// The settings and status of a dose controller's dynamic intensity
// modulation: a two-step beam-current scheme in which each spot starts with a
// warm-up command, runs at a high command, switches to a low command at one
// charge estimate and shuts the beam off at another. The modulation runs in
// the dose controller's PRU firmware; the dose controller builds this node as
// its child "intensity_control", writes the settings into its register block
// and fills the status IOs from it. The node has no logic of its own beyond
// its children and its pages.
//
// The writable settings carry the "protected" permissions; the status IOs
// are read-only. Hidden IOs stay off the page but are still set through the
// configuration, the stores and the live-data protocol.

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/Node.h"

class DoseIntensityControl : public Node {
 public:
  explicit DoseIntensityControl(const VTree& tree);
  ~DoseIntensityControl() override;

  // The node's summary, a spacer, then the switch "enabled".
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Node::renderSummaryHTML;
  // The previews of the child IOs that are not hidden, in child order.
  HTML& renderContentHTML(HTML& element) const override;

  // --- settings -----------------------------------------------------------------
  DigitalIO enabled;
  AnalogIO charge_transition_est;  // pC
  AnalogIO dt_transition;          // µs
  AnalogIO warmup_cmd;             // V
  AnalogIO warmup_time;            // µs
  AnalogIO low_cmd;                // V
  AnalogIO high_cmd;               // V
  AnalogIO high_charge_est;        // pC
  AnalogIO low_charge_est;         // pC
  AnalogIO charge_target_min;      // nC
  AnalogIO lambda;
  AnalogIO delay_after_dosing;     // ms

  // --- status, read back from the register block ---------------------------------
  AnalogIO charge_controllable;       // pC
  AnalogIO target_dose_controllable;  // nC
  AnalogIO high_charge_target_est;    // nC
  AnalogIO low_charge_target_est;     // nC
  DigitalIO is_beam_present;
  DigitalIO is_charge_controllable;
  AnalogIO shutoff_dose_integral;  // nC
  AnalogIO shutoff_time_active;    // samples
  AnalogIO shutoff_beam_current;   // nA
  DigitalIO flag_warmup_cmd;
  DigitalIO flag_high_cmd;
  DigitalIO flag_low_cmd;
  DigitalIO flag_shutoff_cmd;
  DigitalIO flag_shutoff_nb_cmd;
};
