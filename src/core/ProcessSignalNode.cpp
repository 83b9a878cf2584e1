#include "core/ProcessSignalNode.h"

#include <atomic>

#include "core/member.h"
#include "devices/HardDigitalIO.h"
#include "formats/HTML.h"

ProcessSignalNode::ProcessSignalNode(const VTree& tree)
    : Node(tree),
      r_mask(member::tree(this, "r_mask", "R Mask", "The R Mask for the process signal.")
                 .set("value", "0")
                 .set("readonly", "true")),
      current_state(member::tree(this, "current_state", "Current State", "The current state of the process signal.")
                        .set("readonly", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

ProcessSignalNode::~ProcessSignalNode() {
  // The pins outlive a signal node that a controller drops.
  for (const Disconnector& disconnect : pin_subscriptions_) disconnect();
}

void ProcessSignalNode::onInitialized() {
  label.set(name.get());
  for (HardDigitalIO* pin : HardDigitalIO::processPins())
    for (Disconnector& subscription : pin->subscribeProcessChanges([this] { updateMask(); }))
      pin_subscriptions_.push_back(std::move(subscription));
  updateMask();
}

std::uint32_t ProcessSignalNode::loadWord(const std::uint32_t* record, int index) {
  return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(record[index])).load(std::memory_order_relaxed);
}

void ProcessSignalNode::update() {
  std::uint32_t* words = record();
  if (!words) return;
  std::atomic_ref<std::uint32_t>(words[0]).store(r_mask.value.get(), std::memory_order_relaxed);
  current_state.value.set(loadWord(words, 1));
}

void ProcessSignalNode::setSignal(std::uint32_t* words) {
  if (words) record_.store(words);
  update();
}

void ProcessSignalNode::updateMask() {
  const std::string signal = name.get();
  std::uint32_t mask = 0;
  for (const HardDigitalIO* pin : HardDigitalIO::processPins()) {
    if (!pin->isProcessSignal(signal) || pin->pru_gpio_index.isUnset()) continue;
    const unsigned index = pin->pru_gpio_index.value.get();
    if (index < 32) mask |= 1u << index;
  }
  r_mask.value.set(mask);
  update();
}

HTML& ProcessSignalNode::renderSignalHTML(HTML& element) const {
  if (detail.hasText()) element.addChild("p").setAttribute("class", "bp5-text-small bp5-text-muted").setText(detail.get());
  r_mask.renderPreviewHTML(element).addClass("bp5-inline compact");
  current_state.renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}

HTML& ProcessSignalNode::renderContentHTML(HTML& element) const { return renderSignalHTML(element); }

HTML& ProcessSignalNode::renderSummaryHTML(HTML& element, StringView text) const {
  HTML& summary = element.addChild("summary");
  summary.setAttribute("class", "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  if (icon.hasText()) summary.addIcon(icon.get());
  summary.addLabel("pointer-none bp5-tag bp5-minimal", text);
  return summary;
}
