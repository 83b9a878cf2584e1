#include "devices/VL90ADC.h"

#include <atomic>

#include "core/member.h"
#include "devices/AM335X.h"
#include "formats/HTML.h"

VL90ADC::VL90ADC(const VTree& tree)
    : Component(VTree()
                    .set("label", "ADC")
                    .set("detail", "Analog to digital converter used to measure input voltages.")
                    .merge(tree)),
      channels(VTree(this).set("readonly", "true").set("units", "V").set("format", ".3f")),
      poll(member::tree(this, "poll").set("rate/value", "100.0")) {
  poll.get(Service::EVENT_PROCESS).connect([this] { readInputs(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { labelRawChildren(); });
}

VL90ADC::~VL90ADC() = default;

void VL90ADC::labelRawChildren() {
  for (AnalogExpressionIO& channel : channels) {
    const std::string label = channel.getLabel() + " Raw";
    if (channel.raw.label.get() != label) channel.raw.label.set(label);
  }
}

void VL90ADC::readInputs() {
  const auto* board = dynamic_cast<const AM335X*>(getParent());
  if (!board) return;
  std::uint8_t* shared = board->pruss.shared_ram.load(std::memory_order_acquire);
  if (!shared) return;
  for (unsigned i = 0; i < kChannels; ++i) {
    const std::int32_t word =
        std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(shared + kResults + 4 * i))
            .load(std::memory_order_relaxed);
    channels[i].setRaw(word * kVoltsPerCount);
  }
}

HTML& VL90ADC::renderContentHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-start");
  row.setAttribute("style", "height: 100%; width: 100%;");
  HTML& figure = row.addChild("figure");
  figure.addClass("grow-1")
      .setAttribute("style", "min-height: 36rem; min-width: 60vw")
      .setAttribute("bottom-axis-label-visible", "true")
      .setAttribute("bottom-axis-domain-mode", "fixed_soft")
      .setAttribute("bottom-axis-domain-min", "0")
      .setAttribute("bottom-axis-domain-max", "30.0")
      .setAttribute("right-axis-label-visible", "true")
      .setAttribute("right-axis-label-text", "Measured Input (V)")
      .setAttribute("right-axis-domain-mode", "fixed_soft")
      .setAttribute("right-axis-domain-min", "-10.0")
      .setAttribute("right-axis-domain-max", "10.0")
      .setAttribute("right-axis-format", "0.3f");
  for (const AnalogExpressionIO& channel : channels) channel.raw.renderDataSourceHTML(figure, true);
  Component::renderContentHTML(row.addColumn("gaps"));
  return element;
}
