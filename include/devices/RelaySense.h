#pragma once
// A relay with a sense input (an auxiliary contact that reports where the
// contacts really are). Besides "closed", "opened" and "locked" it shows the
// transitions "closing" and "opening", and a sense agreement interlock under
// the permit faults when the sense disagrees with the command for 0.5 s,
// which revokes the permit and shows "welded". With the interlock's
// "inverted" the sense reads low for closed contacts.

#include "core/DigitalMatchInterlockIO.h"
#include "devices/Relay.h"

class RelaySense : public Relay {
 public:
  // Both IOs are not owned and must outlive the relay.
  RelaySense(const VTree& tree, DigitalIO& output, DigitalIO& sense);
  ~RelaySense() override;

  bool isClosed() const override;
  bool isOpened() const override;
  // The sense reports closed contacts.
  virtual bool senseClosed() const;
  virtual bool senseOpened() const { return !senseClosed(); }

  void onEvaluate() override;

 protected:
  void started() override;

 private:
  DigitalIO& sense_;

 public:
  DigitalMatchInterlockIO sense_agreement_interlock;
};
