#include "devices/PCA9536.h"

#include "core/SequenceNode.h"
#include "core/member.h"
#include "devices/I2CBus.h"

namespace {

VTree pca9536_defaults(const VTree& tree) {
  return VTree()
      .set("label", "PCA9536")
      .set("icon", "segmented-control")
      .set("detail", "Remote 4-bit I²C and SMBus I/O expander with configuration registers.")
      .merge(tree);
}

}  // namespace

PCA9536::PCA9536(const VTree& tree)
    : I2CSlave(pca9536_defaults(tree)),
      channels(member::tree(this, "channel_", nullptr, "Bidirectional general purpose I/O port.").set("value", "false")),
      test(member::tree(this, "test", "Write and Read",
                        "Writes and then reads to the PCA9536 and expects to successfully complete.")) {
  get(I2CBus::EVENT_READY).connect([this] { onReady(); });
  get(I2CBus::EVENT_UPDATE).connect([this] { processI2C(); });
  test.get(Events(EVENT_SEQUENCE_BEGIN)).connect([this] { runTest(); });
}

PCA9536::~PCA9536() = default;

void PCA9536::onReady() {
  for (DigitalIO& channel : channels) {
    DigitalIO* io = &channel;
    io->readonly.get(EVENT_VALUE_CHANGED).connect([this] { updateRegisters(); });
    io->get(EVENT_VALUE_CHANGED).connect([this, io] {
      if (!isInputChannel(*io)) updateRegisters();
    });
  }
  updateRegisters();
}

void PCA9536::updateRegisters() {
  std::uint8_t output = 0xFF, configuration = 0xFF;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const DigitalIO& channel = channels[i];
    if (isInputChannel(channel)) continue;
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << i);
    configuration = static_cast<std::uint8_t>(configuration & ~bit);
    if (!channel.value.isUnset()) output = channel.value.get() ? output | bit : output & ~bit;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (output == output_ && configuration == configuration_) return;
  output_ = output;
  configuration_ = configuration;
  dirty_ = true;
}

bool PCA9536::processI2C() {
  bool was_dirty;
  std::uint8_t output, configuration;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was_dirty = dirty_;
    output = output_;
    configuration = configuration_;
  }
  if (was_dirty) {
    if (!writeRegister(0x03, configuration) || !writeRegister(0x01, output)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // A change made meanwhile stays dirty for the next step.
    if (output_ == output && configuration_ == configuration) dirty_ = false;
  }
  std::uint8_t input = 0;
  if (!readRegister(0x00, input)) return false;
  for (std::size_t i = 0; i < channels.size(); ++i)
    if (isInputChannel(channels[i])) channels[i].value.set(((input >> i) & 1) != 0);
  std::uint8_t held = 0;
  if (!readRegister(0x01, held)) return false;
  for (std::size_t i = 0; i < channels.size(); ++i)
    if (!isInputChannel(channels[i])) channels[i].value.set(((held >> i) & 1) != 0);
  return true;
}

void PCA9536::runTest() {
  updateRegisters();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dirty_ = true;
  }
  test.expect([this] { return processI2C(); }, {"I2C write or read failure.", "processI2C()", __FILE__, __LINE__});
}

std::uint8_t PCA9536::outputByte() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

std::uint8_t PCA9536::configurationByte() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_;
}

bool PCA9536::dirty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dirty_;
}
