#pragma once
// A permit that drives one protected digital output (a relay, a valve, a
// high-voltage switch): the operator's command ("user_command") reaches the
// output only while the permit is granted and not gated off; otherwise the
// output falls back to the safe polarity. A revocation also puts the command
// to the safe polarity, so that a refused command does not come back by
// itself when the permit is granted again; with "automatic" each grant
// commands the opposite of the safe polarity.
//
// An output that never had a value is not written; the permit drives it
// from its first value on, and a command never given takes that value.
//
// Threads: the output is driven on every change of the output, of a command
// IO or of the permit, on the changing thread, and on every control-loop tick;
// each path reaches the same value and the output ignores an equal one. The
// permit and command are read and the output driven under one lock, so the
// last run drives from the permit that stands: a revoked permit leaves no
// output energised until the next tick.

#include <mutex>

#include "core/DigitalIO.h"
#include "core/PermitIO.h"

class PermitCommandIO : public PermitIO {
 public:
  // The output is not owned and must outlive the permit.
  PermitCommandIO(const VTree& tree, DigitalIO& output);
  ~PermitCommandIO() override;

  // Refuses (false) a command other than the safe polarity while the permit
  // is not granted; otherwise commands it and answers true.
  bool setUserCommand(bool command);
  void updateOutput() override;
  // Writes the command to the output (inverted when so configured) without
  // asking the permit.
  void setOutput(bool command);

  // The input of "user_command".
  HTML& renderInlineHTML(HTML& element) const override;
  // The form group with the permit's label.
  HTML& renderPreviewHTML(HTML& element) const override;
  // The permit's iconic state, then the form group of "user_command".
  HTML& renderFormGroupHTML(HTML& element, StringView label) const override;

  DigitalIO user_command;
  DigitalIO gate_command;
  DigitalIO inverted_output;
  DigitalIO safe_polarity;
  DigitalIO automatic;

 protected:
  // After the permit's own start: the automatic command, then the output.
  void started() override;

 private:
  void commandChanged();
  void automaticCommand();

  DigitalIO& output_;
  Disconnector output_subscription_;
  std::recursive_mutex output_mutex_;
};
