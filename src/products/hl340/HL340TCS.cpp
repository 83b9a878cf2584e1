/*
 * Turns the integer state code written by the treatment control system into a text and a colour,
 * and answers questions about state and authorization. A change of tdcs_state runs onEvaluate(),
 * which writes the inherited state; the isBeamOn() family then compares that state's text, not the
 * code. The authorization checks read their own IOs directly and don't depend on the state.
 */
#include "products/hl340/HL340TCS.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree hl340_tcs_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Treatment Control System")
      .set("detail", "Montitors the state of the treatment control system.")
      .set("icon", "desktop")
      .merge(tree);
}

// Written by the treatment control system only.
VTree hl340_tcs_link_io(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("readonly", "true");
}

struct Hl340TcsState {
  const char* text;
  const char* colour;
};

// The texts are more than display: stateIs() compares them letter by letter, so a changed word
// here must change in the matching predicate too. A code outside 0 to 4, such as 7 or -1, gives
// "error", for which all five predicates answer false.
Hl340TcsState hl340_tcs_state_of(int tdcs_state) {
  switch (tdcs_state) {
    case 0:
      return {"idle", "gray"};
    case 1:
      return {"ready", "orange"};
    case 2:
      return {"beam on", "blue"};
    case 3:
      return {"pause", "red"};
    case 4:
      return {"complete", "green"};
    default:
      return {"error", "red"};
  }
}

}  // namespace

HL340TCS::HL340TCS(const VTree& tree)
    : Component(hl340_tcs_defaults(tree)),
      tdcs_state(hl340_tcs_link_io(this, "tdcs_state", "TDCS State",
                                   "External device state: 'idle', 'ready', 'beam on', 'pause' or 'complete'.")),
      tcs_ready_permit_granted(hl340_tcs_link_io(
          this, "tcs_ready_permit_granted", "Ready Permit",
          "The HL340's current ready permit : true: granted, false: not granted")),
      authorization_code(hl340_tcs_link_io(this, "authorization_code", "Authorization Code",
                                           "Authorization code from external control system to HL340. Integer bitmask "
                                           "format. BIT0 : CLINICAL AUTH, BIT1: SERVICE AUTH")),
      session_id_int(hl340_tcs_link_io(this, "session_id_int", "Session ID Int",
                                       "The universally unique identifier for this dose session. Integer format.")) {
  // Connected in the constructor's body, when the IOs that the handler reads already exist.
  tdcs_state.get(EVENT_VALUE_CHANGED).connect([this] { onEvaluate(); });
}

HL340TCS::~HL340TCS() = default;

// Until a first code arrives the state is left untouched.
void HL340TCS::onEvaluate() {
  if (tdcs_state.value.isUnset()) return;
  // No lock: a state subscriber may reach the component tree's lock, which
  // the control loop holds while it calls this. An evaluation that read a
  // value replaced meanwhile may have written after the newer one's
  // evaluation: it sees the new value on the re-read and writes again.
  int shown = tdcs_state.value.get();
  for (;;) {
    const Hl340TcsState mapped = hl340_tcs_state_of(shown);
    state.value.set(mapped.text);
    state.color.set(mapped.colour);
    // Example: shown is 2 and "beam on" is written; if the code has become 4 by now, the loop runs
    // again and writes "complete" in green. It ends once the code read after writing equals the
    // one written.
    const int now = tdcs_state.value.get();
    if (now == shown) return;
    shown = now;
  }
}

bool HL340TCS::stateIs(const char* text) const {
  // An unset state matches no text, not even "idle".
  if (state.value.isUnset()) return false;
  return state.value.read([text](const std::string& current) { return current == text; });
}

bool HL340TCS::isBeamOn() const { return stateIs("beam on"); }
bool HL340TCS::isComplete() const { return stateIs("complete"); }
bool HL340TCS::isIdle() const { return stateIs("idle"); }
bool HL340TCS::isReady() const { return stateIs("ready"); }
bool HL340TCS::isPaused() const { return stateIs("pause"); }

bool HL340TCS::isTreatmentAuthorized() const {
  if (authorization_code.value.isUnset()) return false;
  // Bit 1 (service authorization) may come along; bit 0 (clinical) must,
  // and no other bit may.
  const int clinical = authorization_code.value.get() & ~0x2;
  // Codes 1 and 3 both leave 1 after the mask and pass; 2 leaves 0 and 5 stays 5, so both fail. A
  // session ID above zero and the ready permit are needed as well.
  return clinical == 1 && session_id_int.value.get() > 0 && tcs_ready_permit_granted.isTrue();
}

// Not the opposite of isTreatmentAuthorized(): an unset code, or code 2 with service authorization
// alone, makes both answer false.
bool HL340TCS::isUnauthorized() const {
  return !authorization_code.value.isUnset() && authorization_code.value.get() == 0;
}

HTML& HL340TCS::renderContentHTML(HTML& element) const {
  element.addPreviews(HTML::NodeClasses{{&tdcs_state, "bp5-inline"},
                                        {&tcs_ready_permit_granted, "bp5-inline"},
                                        {&authorization_code, "bp5-inline"},
                                        {&session_id_int, "bp5-inline"}});
  return element;
}
