/*
 * Connects a converter's output channels to the PRU shared memory of the board and keeps their
 * calibration words there up to date. setChannels has to run before started, which binds the
 * channels and subscribes to their calibration by index. Each access looks up the memory pointer
 * afresh and does nothing while it is null.
 */
#include "devices/ModelDAC.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/HTML.h"
#include "pru/PRUICSS.h"

namespace {

VTree model_dac_defaults(const VTree& tree, const char* detail) {
  return VTree().set("label", "Digital to Analog Converter").set("icon", "log-out").set("detail", detail).merge(tree);
}

// Stores the word whole with release order, so a reader never sees half of it. The address must be
// aligned to 4 bytes.
void model_dac_store(std::uint8_t* address, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(address)).store(value, std::memory_order_release);
}

}  // namespace

ModelDAC::ModelDAC(const VTree& tree, const char* detail, Layout layout)
    : Component(model_dac_defaults(tree, detail)), layout_(layout) {}

ModelDAC::~ModelDAC() = default;

VTree ModelDAC::channelTree(Vertex* dac, int number, const AnalogIO& frequency) {
  return VTree(dac)
      .set("name", "channel_" + std::to_string(number))
      .set("conversion_frequency_ref/value", frequency.getPath());
}

// The pointers are not owned; the channels must stay alive as long as they are used here.
void ModelDAC::setChannels(std::vector<AnalogOutIO*> channels) { channels_ = std::move(channels); }

PRUICSS* ModelDAC::boardPRU() const {
  // The board's PRU subsystem is its child "pruss".
  const Vertex* board = getParent();
  return board != nullptr ? dynamic_cast<PRUICSS*>(const_cast<Vertex*>(board)->findChild("pruss")) : nullptr;
}

std::uint8_t* ModelDAC::sharedRAM() const {
  PRUICSS* pru = boardPRU();
  return pru != nullptr ? pru->shared_ram.load(std::memory_order_acquire) : nullptr;
}

void ModelDAC::started() {
  Component::started();
  if (PRUICSS* pru = boardPRU()) pru->get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { bindChannels(); });
  // A board's PRU subsystem starts before its converter: the first clear has passed already.
  bindChannels();
  get(EVENT_COMPONENT_EVALUATE).connect([this] {
    for (AnalogOutIO* channel : channels_)
      if (!channel->hidden.get()) channel->emit(EVENT_COMPONENT_EVALUATE);
  });
  get(EVENT_COMPONENT_UPDATE_OUTPUTS).connect([this] {
    for (AnalogOutIO* channel : channels_)
      if (!channel->hidden.get()) channel->emit(EVENT_COMPONENT_UPDATE_OUTPUTS);
  });
  // A layout without calibration has no offset and gain words to write.
  if (!layout_.calibration) return;
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    writeOffsetWord(i);
    writeGainWord(i);
    // The handler keeps the index, so the order of channels_ must not change from here on.
    channels_[i]->calibration_offset.get(EVENT_VALUE_CHANGED).connect([this, i] { writeOffsetWord(i); });
    channels_[i]->calibration_gain.get(EVENT_VALUE_CHANGED).connect([this, i] { writeGainWord(i); });
  }
}

void ModelDAC::bindChannels() {
  std::uint8_t* ram = sharedRAM();
  if (ram == nullptr) return;
  // All channels share this one update word, while each has its own 16-byte block: index 2 starts
  // 32 bytes after layout_.blocks.
  auto* update = reinterpret_cast<PackedIO*>(ram + layout_.update);
  for (std::size_t i = 0; i < channels_.size(); ++i)
    channels_[i]->bindSharedMemoryHooks(reinterpret_cast<PRUAnalogOutIO*>(ram + layout_.blocks + 16 * i), update);
}

void ModelDAC::writeOffsetWord(std::size_t index) {
  std::uint8_t* ram = sharedRAM();
  if (ram == nullptr) return;
  const AnalogOutIO& channel = *channels_[index];
  // Volts become whole codes, cut towards zero: 0.01 V at a raw_gain of 0.00015259 is 65.5 and
  // gives 65.
  const double codes = std::trunc(channel.calibration_offset.value.get() / channel.raw_gain.value.get());
  // Saturated to the 16 bits of the word; no number gives 0.
  const double limited = std::isnan(codes) ? 0.0 : std::clamp(codes, -32768.0, 32767.0);
  const auto word = static_cast<std::int16_t>(limited);
  // Sign-extended to the full word, so -65 is stored as 0xFFFFFFBF.
  model_dac_store(ram + layout_.offsets + 4 * index, static_cast<std::uint32_t>(static_cast<std::int32_t>(word)));
}

void ModelDAC::writeGainWord(std::size_t index) {
  std::uint8_t* ram = sharedRAM();
  if (ram == nullptr) return;
  const float gain = static_cast<float>(channels_[index]->calibration_gain.value.get());
  std::uint32_t bits = 0;
  // The word carries the float's bit pattern and not a rounded integer: a gain of 1.0 is stored as
  // 0x3F800000.
  std::memcpy(&bits, &gain, sizeof bits);
  model_dac_store(ram + layout_.gains + 4 * index, bits);
}

HTML& ModelDAC::renderContentHTML(HTML& element) const {
  for (const AnalogOutIO* channel : channels_)
    if (!channel->hidden.get()) channel->renderDetailsHTML(element);
  return element;
}
