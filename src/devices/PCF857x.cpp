#include "devices/PCF857x.h"

#include "core/NodeFactory.h"
#include "core/SequenceNode.h"
#include "core/member.h"
#include "devices/I2CBus.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<PCF8574> PCF8574_registration("pcf8574");
NodeFactory::Registration<PCF8575> PCF8575_registration("pcf8575");

VTree pcf8574_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "one-to-many")
      .set("detail", "An 8-channel bidirectional digital I/O port expander.")
      .merge(tree);
}

}  // namespace

template <std::size_t Ports>
PCF857x<Ports>::PCF857x(const VTree& tree, const VTree& channel_template, const VTree& test_tree)
    : I2CSlave(tree), channels(VTree(channel_template).setParent(this)), test_read_write(VTree(test_tree).setParent(this)) {
  get(I2CBus::EVENT_READY).connect([this] { initializeEvents(); });
  get(I2CBus::EVENT_UPDATE).connect([this] { update(); });
  test_read_write.get(Events(EVENT_SEQUENCE_BEGIN)).connect([this] { testReadWrite(); });
}

template <std::size_t Ports>
PCF857x<Ports>::~PCF857x() = default;

template <std::size_t Ports>
bool PCF857x<Ports>::sendCommand() {
  std::uint8_t port[Ports];
  for (auto& byte : port) byte = 0xFF;
  for (std::size_t i = 0; i < kChannels; ++i) {
    const DigitalIO& channel = channels[i];
    if (isInputChannel(channel) || channel.value.isUnset() || channel.value.get()) continue;
    port[i / 8] = static_cast<std::uint8_t>(port[i / 8] & ~(1u << (i % 8)));
  }
  return write(port, Ports, true);
}

template <std::size_t Ports>
bool PCF857x<Ports>::readState() {
  std::uint8_t port[Ports] = {};
  bool good = Ports == 1 ? readByte(port[0]) : read(port, Ports, true);
  if (!good) return false;
  for (std::size_t i = 0; i < kChannels; ++i)
    if (isInputChannel(channels[i])) channels[i].value.set(((port[i / 8] >> (i % 8)) & 1) != 0);
  return true;
}

template <std::size_t Ports>
void PCF857x<Ports>::initializeEvents() {
  for (std::size_t i = 0; i < kChannels; ++i) {
    DigitalIO* channel = &channels[i];
    channel->get(EVENT_VALUE_CHANGED).connect([this, channel] {
      if (!isInputChannel(*channel)) sendCommand();
    });
  }
}

template <std::size_t Ports>
void PCF857x<Ports>::update() {
  sendCommand();
  if (connected.value.get()) readState();
}

template <std::size_t Ports>
void PCF857x<Ports>::testReadWrite() {
  test_read_write.expect([this] { return readState(); }, {"I2C read failure", "readState()", __FILE__, __LINE__});
  test_read_write.expect([this] { return sendCommand(); }, {"I2C write failure", "sendCommand()", __FILE__, __LINE__});
}

template <std::size_t Ports>
HTML& PCF857x<Ports>::renderPreviewHTML(HTML& element) const {
  HTML& fieldset = element.addChild("fieldset");
  fieldset.setAttribute("style", "max-width: 15rem;");
  fieldset.addChild("legend").setText(getLabel());
  address.renderPreviewHTML(fieldset).addClass("bp5-inline");
  for (const DigitalIO& channel : channels)
    if (!channel.hidden.get()) channel.renderPreviewHTML(fieldset).addClass("bp5-inline");
  return fieldset;
}

template class PCF857x<1>;
template class PCF857x<2>;

PCF8574::PCF8574(const VTree& tree)
    : PCF857x<1>(pcf8574_defaults(tree), VTree(),
                 member::tree(nullptr, "test_read_write", "Read and write",
                              "Reads and writes to the PCF8574 port expander over I2C.")
                     .set("requirement/value", "QVA-107")) {}

PCF8575::PCF8575(const VTree& tree) : PCF8575(tree, VTree().set("value", "false")) {}

PCF8575::PCF8575(const VTree& tree, const VTree& channel_template)
    : PCF857x<2>(tree, channel_template,
                 member::tree(nullptr, "test_read_write", "Read and write",
                              "Reads and writes to the PCF8575 port expander over I2C.")) {}
