#pragma once
// A valve driven by one digital output through a permit: the command
// ("permit/user_command", true = open) reaches the output only while the
// permit is granted. The valve shows "opened", "closed" or "locked". Like a
// relay's, its output is read-only for outside writers while the valve
// lives.

#include <vector>

#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/PermitCommandIO.h"
#include "devices/OutputOwnership.h"
#include "devices/Relay.h"

class Valve : public Component {
 public:
  // The output is not owned and must outlive the valve.
  Valve(const VTree& tree, DigitalIO& output);
  ~Valve() override;

  virtual bool isClosed() const;
  virtual bool isNotClosed() const { return !isClosed(); }
  virtual bool isOpened() const;
  virtual bool isNotOpened() const { return !isOpened(); }
  virtual bool isPermitLocked() const { return permit.isRevoked(); }
  virtual bool isPermitted() const { return permit.isGranted(); }

  // The permit's command rule: a command other than the safe polarity is
  // refused (false) while the permit is revoked.
  bool open();
  bool close();

  void onEvaluate() override;

  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderInlineHTML(HTML& element) const override;
  HTML& renderFormGroupHTML(HTML& element, StringView label) const override;

 protected:
  void started() override;

 private:
  DigitalIO& output_;
  std::vector<Disconnector> subscriptions_;
  OutputOwnership ownership_;

 public:
  PermitCommandIO permit;
};
