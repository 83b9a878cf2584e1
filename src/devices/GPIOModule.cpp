#include "devices/GPIOModule.h"

#include <string>

#include "core/member.h"
#include "formats/HTML.h"
#include "formats/markdown.h"

namespace {

VTree gpio_module_defaults(const VTree& tree) {
  return VTree()
      .set("detail", "32-bit, general purpose digital input and output control module.")
      .set("icon", "flow-review")
      .set("register_size/value", 408)
      .set("hidden", "true")
      .merge(tree);
}

VTree gpio_channel_defaults(const VTree& tree) {
  return VTree()
      .set("detail", "General purpose digital input and output.")
      .set("icon", "segmented-control")
      .set("hidden", "true")
      .merge(tree);
}

VTree gpio_channel_tree(Vertex* bank, std::size_t i) {
  return VTree(bank)
      .set("name", std::to_string(i))
      .set("index/value", static_cast<unsigned>(i))
      .set("mask/value", 1u << i);
}

}  // namespace

// --- Channel -------------------------------------------------------------------

GPIOModule::Channel::Channel(const VTree& tree)
    : Node(gpio_channel_defaults(tree)),
      index(member::tree(this, "index", "Index", "The index of this GPIO channel within the GPIO module.")
                .set("readonly", "true")
                .set("hidden", "true")),
      mask(member::tree(this, "mask", "Mask", "The mask of this GPIO channel within the GPIO module.")
               .set("readonly", "true")
               .set("hidden", "true")),
      readback(member::tree(this, "readback", "Readback", "The state of the GPIO receiver level.")
                   .set("readonly", "true")),
      command(member::tree(this, "command", "Command", "The commanded output level for the GPIO, if output is enabled.")),
      output_enable(member::tree(this, "output_enable", "Output Enable", "Enables the output driver for this GPIO.")),
      debounce_enable(
          member::tree(this, "debounce_enable", "Debounce Enable", "Enables the debouncing feature for this GPIO input.")) {
  // Users may drive the line only while its driver is on.
  output_enable.get(EVENT_VALUE_CHANGED).connect([this] { command.readonly.set(!output_enable.value.get()); });
  get(EVENT_NODE_INITIALIZED).connect([this] {
    labelChildren();
    label.get(EVENT_VALUE_CHANGED).connect([this] { labelChildren(); });
  });
}

GPIOModule::Channel::~Channel() = default;

void GPIOModule::Channel::labelChildren() {
  const std::string own = getLabel();
  readback.label.set(own + " Readback");
  command.label.set(own + " Command");
}

void GPIOModule::Channel::setOutput(bool level) {
  output_enable.value.set(true);
  command.value.set(level);
}

void GPIOModule::Channel::claimFor(const Node& owner) {
  for (IOBase* io : {static_cast<IOBase*>(&command), static_cast<IOBase*>(&output_enable),
                     static_cast<IOBase*>(&debounce_enable)})
    io->claimFor(owner);
}

void GPIOModule::Channel::setOutputs(std::initializer_list<std::pair<Channel*, bool>> lines) {
  GPIOModule* bank = lines.size() ? dynamic_cast<GPIOModule*>(lines.begin()->first->getParent()) : nullptr;
  std::uint32_t mask = 0, levels = 0;
  for (const auto& [line, level] : lines) {
    if (!bank || line->getParent() != bank) bank = nullptr;
    const std::uint32_t bit = 1u << (line->index.value.get() & 31);
    mask |= bit;
    if (level) levels |= bit;
  }
  if (!bank) {
    for (const auto& [line, level] : lines) line->setOutput(level);
    return;
  }
  for (const auto& [line, level] : lines) line->output_enable.value.set(true);
  bank->writeLevels(mask, levels);
  for (const auto& [line, level] : lines) line->command.value.set(level);
}

HTML& GPIOModule::Channel::renderValueHTML(HTML& element) const {
  readback.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  command.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  return element;
}

HTML& GPIOModule::Channel::renderContentHTML(HTML& element) const {
  if (detail.hasText()) element.addChild("p").setAttribute("class", "bp5-text-small bp5-text-muted").setText(detail.get());
  if (isDevelopMode()) {
    index.renderPreviewHTML(element).addClass("bp5-inline");
    mask.renderPreviewHTML(element).addClass("bp5-inline");
  }
  output_enable.renderPreviewHTML(element).addClass("bp5-inline");
  debounce_enable.renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

HTML& GPIOModule::Channel::renderSummaryHTML(HTML& element) const {
  HTML& summary = Node::renderSummaryHTML(element);
  summary.addDiv("grow-1");
  readback.renderInputHTML(summary);
  command.renderInputHTML(summary);
  return summary;
}

markdown::Document& GPIOModule::Channel::describeClass(markdown::Document& doc) const {
  Node::describeClass(doc);
  return doc.append(
      "This node controls a single GPIO channel. The GPIO channel can be configured as an input or output, and the "
      "output command IO can be set or read. The readback IO is independent of the command IO and output enable "
      "state.");
}

markdown::Document& GPIOModule::Channel::describeType(markdown::Document& doc) const {
  Node::describeType(doc);
  return doc.append(
      "This node allows the programmer to monitor the state or configure the GPIO channel. The GPIO channel can be "
      "configured as an input or output, and the output command IO can be set or read. The readback IO is "
      "independent of the command IO and output enable state. The command IO will become readonly if the output "
      "enable is set to false. ");
}

// --- GPIOModule ----------------------------------------------------------------

GPIOModule::GPIOModule(const VTree& tree) : GPIOModule(tree, std::make_index_sequence<kChannels>()) {}

template <std::size_t... I>
GPIOModule::GPIOModule(const VTree& tree, std::index_sequence<I...>)
    : RegisterComponent(gpio_module_defaults(tree)), channels{{Channel(gpio_channel_tree(this, I))...}} {
  get(EVENT_REGISTERS_MAPPED).connect([this] { onMapped(); });
}

GPIOModule::~GPIOModule() = default;

GPIOModule::Channel& GPIOModule::operator[](std::size_t i) {
  Channel& line = channels[i];
  if (const auto* board = dynamic_cast<const Node*>(getParent())) line.claimFor(*board);
  return line;
}

void GPIOModule::readChannels() {
  std::uint32_t levels = 0;
  read32(GPIO_DATAIN, levels);
  for (std::size_t i = 0; i < kChannels; ++i) channels[i].readback.value.set(((levels >> i) & 1u) != 0);
}

void GPIOModule::onMapped() {
  readChannels();
  std::uint32_t enables = 0xFFFFFFFFu, levels = 0;
  read32(GPIO_OE, enables);
  read32(GPIO_DATAOUT, levels);
  for (std::size_t i = 0; i < kChannels; ++i)
    if (channels[i].output_enable.value.isUnset()) channels[i].output_enable.value.set(((enables >> i) & 1u) == 0);
  for (std::size_t i = 0; i < kChannels; ++i)
    if (channels[i].command.value.isUnset()) channels[i].command.value.set(((levels >> i) & 1u) != 0);

  std::uint32_t oe = 0xFFFFFFFFu, out = 0;
  for (std::size_t i = 0; i < kChannels; ++i) {
    if (channels[i].output_enable.isTrue()) oe &= ~(1u << i);
    if (channels[i].command.isTrue()) out |= 1u << i;
  }
  {
    std::lock_guard<std::mutex> lock(output_enable_mutex_);
    write32(GPIO_OE, oe);
  }
  write32(GPIO_DATAOUT, out);

  for (Channel& channel : channels) {
    // Through the parent, as the line may be handed to another bank node.
    channel.output_enable.get(EVENT_VALUE_CHANGED).connect([&channel] {
      if (auto* bank = dynamic_cast<GPIOModule*>(channel.getParent())) bank->writeOutputEnable(channel);
    });
    channel.command.get(EVENT_VALUE_CHANGED).connect([&channel] {
      if (auto* bank = dynamic_cast<GPIOModule*>(channel.getParent())) bank->writeCommand(channel);
    });
  }
  get(EVENT_NODE_INITIALIZED).connect([this] {
    get(EVENT_COMPONENT_EVALUATE).connect([this] { readChannels(); });
    emit(EVENT_READY);
  });
}

void GPIOModule::writeOutputEnable(const Channel& channel) {
  const std::uint32_t bit = 1u << (channel.index.value.get() & 31);
  std::lock_guard<std::mutex> lock(output_enable_mutex_);
  std::uint32_t oe = 0;
  read32(GPIO_OE, oe);
  // Active low: a cleared bit drives the line.
  oe = channel.output_enable.value.get() ? oe & ~bit : oe | bit;
  write32(GPIO_OE, oe);
}

void GPIOModule::writeCommand(const Channel& channel) {
  const bool high = !channel.command.value.isUnset() && channel.command.value.get();
  std::lock_guard<std::mutex> lock(level_mutex_);
  write32(high ? GPIO_SETDATAOUT : GPIO_CLEARDATAOUT, channel.mask.value.get());
}

void GPIOModule::writeLevels(std::uint32_t mask, std::uint32_t levels) {
  std::lock_guard<std::mutex> lock(level_mutex_);
  std::uint32_t out = 0;
  read32(GPIO_DATAOUT, out);
  write32(GPIO_DATAOUT, (out & ~mask) | (levels & mask));
}

HTML& GPIOModule::renderContentHTML(HTML& element) const {
  for (const Channel& channel : channels) channel.renderDetailsHTML(element);
  return element;
}

markdown::Document& GPIOModule::describeClass(markdown::Document& doc) const {
  Component::describeClass(doc);
  return doc.append(
      "This component provides 32 general purpose digital input and output channels. It utilizes a variety of "
      "registers to control and configure each GPIO channel separately. This module is one of multiple on the "
      "processor. ");
}

markdown::Document& GPIOModule::describeType(markdown::Document& doc) const {
  Component::describeType(doc);
  return doc.append(
      "This component allows the programmer monitor state or configure the GPIO channels. The GPIO channels can be "
      "configured as inputs or outputs, and the output state can be set or read. This module is one of multiple on "
      "the processor. ");
}
