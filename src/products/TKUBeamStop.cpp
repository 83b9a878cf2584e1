/*
 * Turns a command and two position inputs into one read-only state text and colour. Initialisation
 * subscribes onEvaluate to changes of the three inputs and runs it once, so the state is right
 * before the first change arrives; the destructor ends the subscriptions.
 */
#include "core/member.h"
#include "formats/HTML.h"
#include "products/TKU.h"

namespace {

// An input never read counts as false.
bool tku_beam_stop_level(const DigitalIO& input) { return input.isTrue(); }

}  // namespace

TKU::BeamStop::BeamStop(const VTree& tree, DigitalIO& command, DigitalIO& in_position, DigitalIO& out_position)
    : Component(tree),
      command_(command),
      in_position_(in_position),
      out_position_(out_position),
      state(member::tree(this, "state", "Beam Stop State").set("readonly", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

TKU::BeamStop::~BeamStop() {
  // The inputs belong to the expanders, which may outlive the beam stop.
  command_changed_();
  in_changed_();
  out_changed_();
}

void TKU::BeamStop::onInitialized() {
  command_changed_ = command_.get(EVENT_VALUE_CHANGED).connect([this] { onEvaluate(); });
  in_changed_ = in_position_.get(EVENT_VALUE_CHANGED).connect([this] { onEvaluate(); });
  out_changed_ = out_position_.get(EVENT_VALUE_CHANGED).connect([this] { onEvaluate(); });
  onEvaluate();
}

void TKU::BeamStop::onEvaluate() {
  const bool in = tku_beam_stop_level(in_position_);
  const bool out = tku_beam_stop_level(out_position_);
  const bool command = tku_beam_stop_level(command_);
  // Default for the combinations no branch below matches: with neither position reached the
  // command alone decides, and in position with the command true still reads "opening".
  const char* text = command ? "opening" : "stopping";
  const char* colour = "orange";
  // Both positions at once contradict each other, so this is tested before either is believed.
  if (in && out) {
    text = "error";
    colour = "red";
  } else if (in && !command) {
    text = "stopped";
    colour = "red";
  } else if (out && !in && command) {
    text = "open";
    colour = "green";
  }
  state.value.set(text);
  state.color.set(colour);
}

HTML& TKU::BeamStop::renderContentHTML(HTML& element) const {
  // The casts give the braced list a single element type, without which the loop could not deduce
  // it.
  for (const IOBase* io : {static_cast<const IOBase*>(&state), static_cast<const IOBase*>(&command_),
                           static_cast<const IOBase*>(&in_position_), static_cast<const IOBase*>(&out_position_)})
    io->renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}
