/*
 * Keeps the state of one step of a treatment and draws it as a row with a start button and a
 * progress display. The state text is the single source: its change hook runs refreshState, which
 * derives the done flag, the colours and the button's label and icon. The row's elements are bound
 * to those fields, so the page follows them without a new render. Through track a step can also
 * follow events of other objects, until detach ends that.
 */
#include "products/treatment_room/TreatmentStep.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/treatment_room/PatientModule.h"
#include "products/treatment_room/TreatmentPlan.h"

namespace {

// A null value leaves "value" unset in the tree, as for required.
VTree read_only(Vertex* owner, const char* name, const char* value) {
  VTree tree = member::tree(owner, name).set("readonly", "true");
  if (value) tree.set("value", value);
  return tree;
}

// The element follows the field in the browser: the attribute named by
// data-attr ("innerText" for the text) is kept equal to it.
HTML& bind_to(HTML& element, const FieldBase& field, const char* attribute) {
  return element.setAttribute("data-path", field.getPath()).setAttribute("data-attr", attribute);
}

}  // namespace

// The hook on state writes fields listed after it, such as done and start_button, so state must
// not change before construction is over.
TreatmentStep::TreatmentStep(const VTree& tree)
    : Node(tree),
      state(member::hooked(read_only(this, "state", "ready"), EVENT_VALUE_CHANGED, [this] { refreshState(); })),
      state_color(read_only(this, "state_color", "")),
      button_color(read_only(this, "button_color", "blue-green")),
      done(read_only(this, "done", "false")),
      start_button(member::hooked(member::tree(this, "start_button").set("label", "start").set("icon", "play"),
                                  EVENT_IO_PRESSED, [this] { startStep(); })),
      required(read_only(this, "required", nullptr)),
      time_remaining(read_only(this, "time_remaining", "")),
      percent(read_only(this, "percent", "0")) {}

// By now the members of a derived class are gone. A derived step whose observer uses them has to
// call detach in its own destructor.
TreatmentStep::~TreatmentStep() { detach(); }

// Clears alive under the lock, so a callback that arrives late finds it false and leaves the
// observer alone. From then on track does nothing either, and a second call finds no observers
// left to disconnect.
void TreatmentStep::detach() {
  std::lock_guard lock(trackingLock());
  tracking_->alive = false;
  for (const Disconnector& disconnect : observers_) disconnect();
  observers_.clear();
}

void TreatmentStep::startStep() {
  if (!isState("running")) setState("running");
}

HTML& TreatmentStep::renderParametersHTML(HTML& element) const { return element; }

// A text of "running" gives blue for both colours and the label "pause". A text not named here,
// such as "waiting", disables the button and shows "wait" with the hourglass.
void TreatmentStep::refreshState() {
  const std::string text = state.value.get();
  done.value.set(text == "done");
  const bool finished = done.value.get();
  state_color.value.set(finished ? "green" : text == "running" ? "blue" : "");
  button_color.value.set(text == "ready" ? "blue-green" : text == "running" ? "blue" : "disabled");
  const bool running = text == "running", ready = text == "ready";
  start_button.label.set(finished ? "done" : running ? "pause" : ready ? "start" : "wait");
  start_button.icon.set(finished ? "check" : running ? "pause" : ready ? "play_arrow" : "hourglass_empty");
}

// Null if no TreatmentPlan lies above this step or its "patient" child is missing or of another
// type, so callers must test the result.
PatientModule* TreatmentStep::patientModule() const {
  TreatmentPlan* plan = findAncestor<TreatmentPlan>();
  return plan ? dynamic_cast<PatientModule*>(plan->findChild("patient")) : nullptr;
}

// Replaces the events followed so far: each call first drops the former subscriptions. After
// detach it has no effect.
void TreatmentStep::track(std::initializer_list<Event<>*> events, std::function<void()> observer) {
  std::lock_guard lock(trackingLock());
  if (!tracking_->alive) return;
  for (const Disconnector& disconnect : observers_) disconnect();
  observers_.clear();
  // Each connection gets a copy of this lambda with its own tracking_ pointer, so the alive flag
  // can be tested before anything of the step is touched.
  auto run = [tracking = tracking_, observer = std::move(observer)] {
    std::lock_guard held(tracking->lock);
    if (tracking->alive) observer();
  };
  for (Event<>* event : events) observers_.push_back(event->connect(run));
  // The first run brings the step up to date without waiting for an event. It comes after the
  // connections, so a change in between is not missed. It takes tracking->lock while
  // trackingLock() is held, so the two must be able to nest on one thread.
  run();
}

// Maps a share to 0 to 99, so 100 never comes from here: 0.5 gives 49.5 and so 50, 1.3 gives 99,
// and -0.2 gives 0. NaN, as from 0/0, counts as complete. It is replaced before the clamp, which
// would let it through to std::lround.
int TreatmentStep::progressOf(double share) {
  if (std::isnan(share)) share = 1.0;
  share = std::clamp(share, 0.0, 1.0);
  // std::lround takes halves away from zero.
  return static_cast<int>(std::lround(99.0 * share));
}

// Each bound element is drawn with the present value first, so the row is right before the first
// update reaches the page.
HTML& TreatmentStep::renderPreviewHTML(HTML& element) const {
  HTML& row = element.addDiv("row sequence-item");
  bind_to(row.setAttribute("color", state_color.value.get()), state_color.value, "color");

  HTML& title = row.addDiv("column grow-1 justify-center");
  title.setAttribute("style", "margin-right: 4rem");
  HTML& heading = title.addDiv("row align-center");
  heading.addIcon(icon.get()).setAttribute("style", "margin-right: 0.5em;");
  heading.addSpan("bold").setText(getLabel());
  renderParametersHTML(title);

  HTML& column = row.addDiv("column");
  HTML& button = column.addChild("button").setAttribute("class", "fancy");
  button.setEventAttribute("click", "api.toggle(\"" + start_button.value.getPath() + "\",0);");
  bind_to(button.setAttribute("color", button_color.value.get()), button_color.value, "color");
  bind_to(button.addIcon(start_button.icon.get()).setAttribute("style", "margin-right: 5px;"), start_button.icon,
       "innerText");
  bind_to(button.addSpan("all-caps")
           .setAttribute("style", "margin-bottom: 2px; width: 2.5em;")
           .setText(start_button.label.get()),
       start_button.label, "innerText");
  bind_to(button.addDiv("fancy-progress").setAttribute("percent", std::to_string(percent.value.get())),
       percent.value, "percent");
  return row;
}
