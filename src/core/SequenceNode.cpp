#include "core/SequenceNode.h"

#include "core/Component.h"
#include "core/RootServices.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/logging.h"

SequenceNode::SequenceNode(const VTree& tree)
    : Node(tree),
      state(member::tree(this, "state", "State", "The current state of the sequence.").set("readonly", "true")),
      reset_state(member::tree(this, "reset_state", "Reset State", "The state of the sequence after a reset.")
                      .set("value", "ready")
                      .set("color", "gray")
                      .set("readonly", "true")
                      .set("hidden", "true")),
      start_button(member::tree(this, "start_button", "Start", "Resets and starts the sequence.").set("icon", "play")),
      stop_button(member::tree(this, "stop_button", "Stop", "Stop the sequence.").set("icon", "stop")),
      reset_button(member::tree(this, "reset_button", "Reset", "Resets the state of the sequence.").set("icon", "reset")),
      universal_button(member::tree(this, "universal_button", nullptr, nullptr)) {
  start_button.get(EVENT_IO_PRESSED).connect([this] { start(); });
  stop_button.get(EVENT_IO_PRESSED).connect([this] { stop(); });
  reset_button.get(EVENT_IO_PRESSED).connect([this] { clear(); });
  universal_button.get(EVENT_IO_PRESSED).connect([this] { toggle(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

SequenceNode::~SequenceNode() = default;

void SequenceNode::init1() {
  Node::init1();
  if (auto* root = dynamic_cast<RootServices*>(getRoot()))
    if (boost::asio::io_context* io = root->generalContext()) attach(*io);
}

void SequenceNode::queueSequence() {
  Sequence::queueSequence();
  emitEvent(EVENT_SEQUENCE_QUEUE);
}

void SequenceNode::onBegin() {
  Sequence::onBegin();
  state.value.set("running");
  state.color.set("blue");
  emitEvent(EVENT_SEQUENCE_BEGIN);
}

void SequenceNode::next(int& n) { Sequence::next(n); }

void SequenceNode::onComplete() {
  if (!state.value.isUnset() && state.value.get() == "running") {
    state.value.set("complete");
    state.color.set("gray");
  }
  Sequence::onComplete();
  emitEvent(EVENT_SEQUENCE_COMPLETE);
}

void SequenceNode::applyResetState() {
  state.value.set(reset_state.value.get());
  state.color.set(reset_state.color.get());
}

void SequenceNode::clear() {
  Sequence::clear();
  applyResetState();
  emitEvent(EVENT_SEQUENCE_RESET);
}

void SequenceNode::stop() {
  Sequence::stop();
  emitEvent(EVENT_SEQUENCE_STOPPED);
}

void SequenceNode::start() {
  StartGuard guard;
  {
    std::lock_guard<std::mutex> lock(guard_mutex_);
    guard = guard_;
  }
  if (!guard) return Sequence::start();
  Component::TreeLock tree;
  const std::string refusal = guard();
  if (!refusal.empty()) {
    LOG("Error: ", getPath(), " start refused: ", refusal);
    return;
  }
  Sequence::start();
}

void SequenceNode::guardStart(StartGuard guard) {
  std::lock_guard<std::mutex> lock(guard_mutex_);
  guard_ = std::move(guard);
}

bool SequenceNode::isStartGuarded() const {
  std::lock_guard<std::mutex> lock(guard_mutex_);
  return static_cast<bool>(guard_);
}

void SequenceNode::toggle() {
  if (isRunning())
    stop();
  else
    start();
}

void SequenceNode::refreshButtons() {
  const bool running = isRunning();
  start_button.spinning.value.set(running);
  universal_button.spinning.value.set(running);
}

HTML& SequenceNode::universalButtonOptions(HTML& parent) const {
  HTML& element = universal_button.renderInputHTML(parent);
  element.setAttribute("iconic", "true");
  return element;
}

bool SequenceNode::isRunning() const { return !state.value.isUnset() && state.value.get() == "running"; }

bool SequenceNode::isIdle() const { return !state.value.isUnset() && state.value.get() != "running"; }

void SequenceNode::onInitialized() {
  label.get(EVENT_VALUE_CHANGED).connect([this] { universal_button.label.set(label.get()); });
  universal_button.label.set(label.get());
  detail.get(EVENT_VALUE_CHANGED).connect([this] { universal_button.detail.set(detail.get()); });
  universal_button.detail.set(detail.get());
  icon.get(EVENT_VALUE_CHANGED).connect([this] { universal_button.icon.set(icon.get()); });
  universal_button.icon.set(icon.get());
  applyResetState();
  state.get(EVENT_VALUE_CHANGED).connect([this] { refreshButtons(); });
  refreshButtons();
  state.color.get(EVENT_VALUE_CHANGED).connect([this] { universal_button.color.set(state.color.get()); });
  universal_button.color.set(state.color.get());
}
