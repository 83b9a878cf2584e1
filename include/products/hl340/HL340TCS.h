#pragma once
// What the treatment control system (TCS) tells the treatment monitor
// console: its delivery state, the ready permit it grants, the authorization
// code and the dose session's identifier. The console owns it as its hidden
// child "treatment_controller" and asks it through the predicates below.
//
// The four link IOs are written by the TCS alone: all are read-only, so no
// browser session, "/io" write or unlisted Channel Access client can
// authorize a treatment; the TCS writes them through the Channel Access
// server's write grant for its host (the "write_hosts" of the
// process-variable map, epics/EpicsServer.h).
//
// "Never written" matters here: a code never written is neither authorized
// nor unauthorized, and until "tdcs_state" is written the state stays unset
// and no state predicate holds. So the IOs carry no configured value: an
// unset code, session id and permit read 0, 0 and false.
//
// The state ("state", hidden) follows "tdcs_state":
//   0 "idle" gray, 1 "ready" orange, 2 "beam on" blue, 3 "pause" red,
//   4 "complete" green, anything else "error" red.
//
// Threads: a write of "tdcs_state" evaluates at once on the writing thread
// (the protocol server's); the control loop evaluates again on every tick
// and reads the predicates. No lock is taken: an evaluation reads
// "tdcs_state" again after writing and writes again when it changed, so the
// state ends on the latest value even when an evaluation of an older one
// writes last.

#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"

class HL340TCS : public Component {
 public:
  explicit HL340TCS(const VTree& tree);
  ~HL340TCS() override;

  // The previews of the four link IOs, inline.
  HTML& renderContentHTML(HTML& element) const override;
  // The state and its colour from "tdcs_state"; nothing while it is unset.
  void onEvaluate() override;

  bool isBeamOn() const;
  bool isComplete() const;
  bool isIdle() const;
  bool isReady() const;
  bool isPaused() const;
  // A code of 1 or 3 (clinical authorization, with or without service
  // authorization), a session id above 0 and the ready permit granted.
  bool isTreatmentAuthorized() const;
  // A written code of 0.
  bool isUnauthorized() const;

 private:
  // The state has been set and holds the text.
  bool stateIs(const char* text) const;

 public:
  IO<int> tdcs_state;
  DigitalIO tcs_ready_permit_granted;
  IO<int> authorization_code;
  IO<int> session_id_int;
};
