/*
 * Adds a sense input to the relay, so that closed and opened hold just when the command and the
 * measured contact agree. started adds the sense input and the interlock to the sources that lead
 * to onEvaluate, which also names the phases where the two differ.
 */
#include "devices/RelaySense.h"

#include "core/member.h"

RelaySense::RelaySense(const VTree& tree, DigitalIO& output, DigitalIO& sense)
    : Relay(tree, output),
      sense_(sense),
      sense_agreement_interlock(member::tree(&permit, "sense_agreement_interlock", "Sense Agreement Interlock",
                                             "The relay sense input and relay command output must match.")
                                    .set("condition_time/value", "0.5"),
                                sense, permit.user_command) {}

RelaySense::~RelaySense() = default;

void RelaySense::started() {
  Relay::started();
  evaluateOn(sense_.get(EVENT_VALUE_CHANGED));
  evaluateOn(sense_agreement_interlock.inverted.get(EVENT_VALUE_CHANGED));
  evaluateOn(sense_agreement_interlock.get(EVENT_VALUE_CHANGED));
  onEvaluate();
}

bool RelaySense::senseClosed() const {
  // The inequality acts as an exclusive or: a sense value of true means closed while inverted is
  // false, and not closed while inverted is true.
  return sense_.value.get() != sense_agreement_interlock.inverted.value.get();
}

bool RelaySense::isClosed() const { return Relay::isClosed() && senseClosed(); }

bool RelaySense::isOpened() const { return Relay::isOpened() && senseOpened(); }

void RelaySense::onEvaluate() {
  const bool commanded_closed = permit.user_command.isTrue();
  // Welded must be tested before plain locked, which would otherwise catch it. Unlocked, a true
  // command with the sense still open shows "closing".
  if (isPermitLocked() && sense_agreement_interlock.isFault())
    showState("welded", "red");
  else if (isPermitLocked())
    showState("locked", isClosed() ? "green" : "red");
  else if (commanded_closed && isClosed())
    showState("closed", "green");
  else if (commanded_closed)
    showState("closing", "red");
  else if (isOpened())
    showState("opened", "red");
  else
    showState("opening", "red");
}
