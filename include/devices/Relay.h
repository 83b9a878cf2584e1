#pragma once
// A relay whose coil is driven by one digital output through a permit: the
// command ("permit/user_command", true = contacts closed) reaches the coil
// only while the permit is granted; a revoked permit drives the safe
// polarity. The relay shows "closed", "opened" or "locked" in its state,
// can close itself when the permit is granted ("automatically_close"), and
// counts its closures in a stored counter.
//
// The output switches only through the permit: for the relay's life the
// output IO is read-only for outside writers (sessions, "/io" writes, the
// local display), also when another rule (a GPIO channel's output enable)
// makes it writable again. Program code, the permit among it, still drives
// it.
//
// Threads: no lock. The evaluation runs on the control loop; the listeners
// run on whichever thread changes an observed value.

#include <vector>

#include "core/Component.h"
#include "core/CounterIO.h"
#include "core/DigitalIO.h"
#include "core/Event.h"
#include "core/PermitCommandIO.h"
#include "devices/OutputOwnership.h"

class Relay : public Component {
 public:
  // The output is not owned and must outlive the relay.
  Relay(const VTree& tree, DigitalIO& output);
  ~Relay() override;

  // --- queries --------------------------------------------------------------------
  virtual bool isClosed() const;
  virtual bool isNotClosed() const { return !isClosed(); }
  virtual bool isOpened() const;
  virtual bool isNotOpened() const { return !isOpened(); }
  virtual bool isPermitLocked() const { return permit.isRevoked(); }
  virtual bool isPermitted() const { return permit.isGranted(); }

  // --- commands -------------------------------------------------------------------
  // False, and nothing changes, while the permit is not granted.
  bool close();
  // Always allowed.
  void open();

  void onEvaluate() override;

  // --- renderings -----------------------------------------------------------------
  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Component::renderSummaryHTML;
  HTML& renderInlineHTML(HTML& element) const override;
  HTML& renderFormGroupHTML(HTML& element, StringView label) const override;
  // The form group of a relay or a valve: a row "align-center gaps" with the
  // permit's preview, the state and the command's form group.
  static HTML& renderPermitRow(HTML& element, StringView label, const PermitCommandIO& permit,
                               const StateIO<std::string>& state);

 protected:
  void started() override;
  // Writes the state text and colour, each only when it differs.
  void showState(const char* text, const char* color);
  // Re-evaluates on every change of the event.
  void evaluateOn(Event<>& event);

  DigitalIO& output_;

 private:
  void automaticClose();

  std::vector<Disconnector> subscriptions_;
  OutputOwnership ownership_;

 public:
  PermitCommandIO permit;
  DigitalIO automatically_close;
  CounterIO cycle_count;
};
