#include "devices/AD5593R.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/member.h"
#include "devices/I2CBus.h"
#include "formats/HTML.h"
#include "std/logging.h"

namespace {

constexpr std::uint8_t kAd5593rSequence = 0x02, kAd5593rControl = 0x03, kAd5593rAdcPins = 0x04,
                       kAd5593rDacPins = 0x05, kAd5593rGpoPins = 0x08, kAd5593rGpoData = 0x09,
                       kAd5593rGpiPins = 0x0A, kAd5593rReference = 0x0B, kAd5593rReset = 0x0F, kAd5593rDac = 0x10,
                       kAd5593rAdcReadback = 0x40, kAd5593rDacReadback = 0x50, kAd5593rGpioReadback = 0x60;

VTree ad5593r_defaults(const VTree& tree) {
  return VTree()
      .set("label", "AD5593R")
      .set("icon", "comparison")
      .set("detail", "8 Channel 12-Bit Configurable ADC DAC GPIO")
      .set("address/value", 16)
      .merge(tree);
}

// A pin-driving IO: read-only for outside writers, set by the owner.
VTree ad5593r_drive(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("value", "false").set("readonly", "true");
}

VTree ad5593r_reading(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail)
      .set("units", "V")
      .set("format", "0.3f")
      .set("readonly", "true")
      .set("value", 0);
}

template <std::size_t... I>
std::array<AD5593R::Channel, AD5593R::kChannels> ad5593r_channels(Vertex* owner, std::index_sequence<I...>) {
  return {AD5593R::Channel(VTree(owner).set("name", "channel_" + std::to_string(I + 1)).set("label", "Channel"))...};
}

// A 12-bit code read back: the low four bits of the first byte, then the second.
unsigned ad5593r_code(const std::uint8_t* bytes) { return (bytes[0] & 0x0Fu) << 8 | bytes[1]; }

}  // namespace

AD5593R::Channel::Channel(const VTree& tree)
    : Node(tree),
      adc_enable(ad5593r_drive(this, "adc_enable", "ADC Enable", "Enables the ADC channel.")),
      adc_raw(ad5593r_reading(this, "adc_raw", "ADC Raw", "Raw ADC value without offset applied."), adc_offset),
      adc(ad5593r_reading(this, "adc", "ADC Value", "The calibrated ADC measured value."), adc_offset),
      adc_offset(member::tree(this, "adc_offset", "ADC Offset", "ADC channel voltage offset.")
                     .set("units", "V")
                     .set("permissions", "develop")
                     .set("store", "calibration")
                     .set("value", 0),
                 &adc_raw),
      dac_enable(ad5593r_drive(this, "dac_enable", "DAC Enable", "Enables the DAC channel.")),
      dac_command(ad5593r_drive(this, "dac_command", "DAC Command", "The DAC command to send to the DAC channel.")
                      .set("units", "V")
                      .set("value", 0)),
      dac_readback(ad5593r_reading(this, "dac_readback", "DAC Readback", "Readback value from the DAC.")),
      gpo_enable(ad5593r_drive(this, "gpo_enable", "GPO Enable", "Enables the output of the GPO pin.")),
      gpo_command(ad5593r_drive(this, "gpo_command", "GPO Command", "Command bit for the GPO.")),
      gpi_enable(ad5593r_drive(this, "gpi_enable", "GPI Enable", "Enables the input of the GPI pin.")),
      gpi_state(member::tree(this, "gpi_state", "GPI State", "State of the GPI pin.")
                    .set("value", "false")
                    .set("readonly", "true")) {}

AD5593R::Channel::~Channel() = default;

AD5593R::AD5593R(const VTree& tree)
    : I2CSlave(ad5593r_defaults(tree)),
      internal_reference(member::tree(this, "internal_reference", "Internal Reference",
                                      "Flag for internal reference voltage.")
                             .set("value", "true")),
      external_reference(member::tree(this, "external_reference", "External Reference",
                                      "The external reference voltage for the ADC and DAC.")
                             .set("value", 2.5)
                             .set("units", "V")),
      adc_range(member::tree(this, "adc_range", "ADC Range 2x",
                             "True for 2 x Voltage Reference, False for 1 x Voltage Reference")
                    .set("value", "true")),
      dac_range(member::tree(this, "dac_range", "DAC Range 2x",
                             "True for 2 x Voltage Reference, False for 1 x Voltage Reference")
                    .set("value", "true")),
      adc_sample_count(member::tree(this, "adc_sample_count", "ADC Sample Count",
                                    "Number of samples to take when reading the ADC.")
                           .set("value", 1)),
      channels(ad5593r_channels(this, std::make_index_sequence<kChannels>())),
      guard_(std::make_shared<PostGuard>()) {
  guard_->self = this;
  get(I2CBus::EVENT_READY).connect([this] { onReady(); });
  get(I2CBus::EVENT_UPDATE).connect([this] {
    pollGPI();
    pollADC();
  });
}

AD5593R::~AD5593R() {
  std::lock_guard<std::recursive_mutex> lock(guard_->mutex);
  guard_->self = nullptr;
}

double AD5593R::referenceVoltage() const {
  return internal_reference.value.get() ? 2.5 : external_reference.value.get();
}

double AD5593R::adcFullScale() const { return referenceVoltage() * (adc_range.isTrue() ? 2.0 : 1.0); }

double AD5593R::fullScale() const { return referenceVoltage() * (dac_range.isTrue() ? 2.0 : 1.0); }

bool AD5593R::writeBytes(const std::uint8_t* bytes, std::size_t length) {
  std::lock_guard<std::mutex> lock(transfer_mutex_);
  return write(bytes, length, true);
}

bool AD5593R::readBack(std::uint8_t pointer, std::uint8_t* buffer, std::size_t length) {
  std::fill(buffer, buffer + length, std::uint8_t{0});
  std::lock_guard<std::mutex> lock(transfer_mutex_);
  return writeByte(pointer, true) && read(buffer, length, true);
}

bool AD5593R::writePinMask(std::uint8_t pointer, const DigitalIO Channel::* flag) {
  std::uint8_t mask = 0;
  for (std::size_t i = 0; i < kChannels; ++i)
    if ((channels[i].*flag).value.get()) mask |= static_cast<std::uint8_t>(1u << i);
  const std::uint8_t bytes[] = {pointer, 0x00, mask};
  return writeBytes(bytes, 3);
}

bool AD5593R::writeControl() {
  std::uint8_t bits = 0;
  if (adc_range.value.get()) bits |= 0x20;
  if (dac_range.value.get()) bits |= 0x10;
  const std::uint8_t bytes[] = {kAd5593rControl, 0x00, bits};
  return writeBytes(bytes, 3);
}

bool AD5593R::writeReference() {
  const std::uint8_t bytes[] = {kAd5593rReference, std::uint8_t(internal_reference.value.get() ? 0x02 : 0x00), 0x00};
  return writeBytes(bytes, 3);
}

bool AD5593R::writeGPOData() { return writePinMask(kAd5593rGpoData, &Channel::gpo_command); }

void AD5593R::applyADCConfig() {
  writePinMask(kAd5593rAdcPins, &Channel::adc_enable);
  for (Channel& channel : channels) {
    if (!channel.adc_enable.value.get()) continue;
    channel.gpi_enable.value.set(false);
    channel.gpo_enable.value.set(false);
    channel.dac_enable.value.set(false);
    channel.dac_command.value.set(0.0);
    channel.dac_readback.value.set(0.0);
    channel.gpo_command.value.set(false);
  }
}

void AD5593R::applyDACConfig() {
  writePinMask(kAd5593rDacPins, &Channel::dac_enable);
  for (std::size_t i = 0; i < kChannels; ++i) {
    Channel& channel = channels[i];
    if (!channel.dac_enable.value.get()) continue;
    channel.gpi_enable.value.set(false);
    channel.gpo_enable.value.set(false);
    channel.adc_enable.value.set(false);
    channel.gpo_command.value.set(false);
    writeDAC(i);
  }
}

void AD5593R::applyGPIConfig() {
  writePinMask(kAd5593rGpiPins, &Channel::gpi_enable);
  for (Channel& channel : channels) {
    if (!channel.gpi_enable.value.get()) continue;
    channel.gpo_enable.value.set(false);
    channel.adc_enable.value.set(false);
    channel.dac_enable.value.set(false);
    channel.dac_command.value.set(0.0);
    channel.dac_readback.value.set(0.0);
    channel.gpo_command.value.set(false);
  }
}

void AD5593R::applyGPOConfig() {
  writePinMask(kAd5593rGpoPins, &Channel::gpo_enable);
  for (Channel& channel : channels) {
    if (!channel.gpo_enable.value.get()) continue;
    channel.gpi_enable.value.set(false);
    channel.adc_enable.value.set(false);
    channel.dac_enable.value.set(false);
    channel.dac_command.value.set(0.0);
    channel.dac_readback.value.set(0.0);
  }
}

bool AD5593R::writeDAC(std::size_t pin) {
  Channel& channel = channels[pin];
  if (!channel.dac_enable.value.get()) return false;
  double volts = channel.dac_command.value.get();
  if (std::isnan(volts) || volts < 0) volts = 0.0;
  const double scale = fullScale();
  double raw = scale > 0 ? std::trunc(volts / scale * 4095.0) : 0.0;
  if (!(raw < 4095.0)) raw = 4095.0;
  const unsigned code = static_cast<unsigned>(raw);
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>(kAd5593rDac + pin),
                                static_cast<std::uint8_t>(0x80 + (pin << 4) + (code >> 8)),
                                static_cast<std::uint8_t>(code & 0xFF)};
  writeBytes(bytes, 3);
  std::uint8_t back[2];
  if (readBack(static_cast<std::uint8_t>(kAd5593rDacReadback + pin), back, 2))
    channel.dac_readback.value.set(ad5593r_code(back) * (1.0 / 4095.0) * fullScale());
  return true;
}

bool AD5593R::convertADC(std::size_t pin, double& volts) {
  double sum = 0;
  unsigned taken = 0;
  for (; taken < adc_sample_count.value.get(); ++taken) {
    const std::uint8_t select[] = {kAd5593rSequence, 0x00, static_cast<std::uint8_t>(1u << pin)};
    std::uint8_t back[2];
    if (!writeBytes(select, 3) || !readBack(kAd5593rAdcReadback, back, 2)) return false;
    sum += ad5593r_code(back) * (1.0 / 4095.0) * adcFullScale();
  }
  volts = sum / taken;
  return true;
}

double AD5593R::readADC(std::size_t pin) {
  if (!channels[pin].adc_enable.value.get()) {
    LOG("Error: ", "Error channel ADC not enable: ", pin + 1);
    return 0.0;
  }
  if (adc_sample_count.value.get() == 0) return std::nan("");
  double volts = 0;
  return convertADC(pin, volts) ? volts : std::nan("");
}

void AD5593R::pollGPI() {
  std::uint8_t back[2];
  if (!readBack(kAd5593rGpioReadback, back, 2)) return;
  for (std::size_t i = 0; i < kChannels; ++i)
    channels[i].gpi_state.value.set(channels[i].gpi_enable.value.get() && ((back[1] >> i) & 1));
}

void AD5593R::pollADC() {
  for (std::size_t i = 0; i < kChannels; ++i) {
    if (!channels[i].adc_enable.isTrue()) continue;
    double volts = std::nan("");
    if (adc_sample_count.value.get() != 0 && !convertADC(i, volts)) continue;
    channels[i].adc_raw.value.setAlways(static_cast<float>(volts));
  }
}

void AD5593R::offsetStep(std::size_t pin) {
  Channel& channel = channels[pin];
  channel.adc.value.setAlways(static_cast<float>(channel.adc_raw.value.get() - channel.adc_offset.value.get()));
}

bool AD5593R::softwareReset() {
  const std::uint8_t bytes[] = {kAd5593rReset, 0x0D, 0xAC};
  return writeBytes(bytes, 3);
}

void AD5593R::postWork(std::function<void(AD5593R&)> work) {
  Node::post([guard = guard_, work = std::move(work)] {
    std::lock_guard<std::recursive_mutex> lock(guard->mutex);
    if (guard->self) work(*guard->self);
  });
}

void AD5593R::subscribe() {
  if (subscribed_) return;
  subscribed_ = true;
  adc_range.value.get(EVENT_VALUE_CHANGED).connect([this] { postWork([](AD5593R& chip) { chip.writeControl(); }); });
  dac_range.value.get(EVENT_VALUE_CHANGED).connect([this] { postWork([](AD5593R& chip) { chip.writeControl(); }); });
  internal_reference.value.get(EVENT_VALUE_CHANGED).connect(
      [this] { postWork([](AD5593R& chip) { chip.writeReference(); }); });
  for (std::size_t i = 0; i < kChannels; ++i) {
    Channel& channel = channels[i];
    channel.adc_enable.value.get(EVENT_VALUE_CHANGED).connect(
        [this] { postWork([](AD5593R& chip) { chip.applyADCConfig(); }); });
    channel.dac_enable.value.get(EVENT_VALUE_CHANGED).connect(
        [this] { postWork([](AD5593R& chip) { chip.applyDACConfig(); }); });
    channel.gpi_enable.value.get(EVENT_VALUE_CHANGED).connect(
        [this] { postWork([](AD5593R& chip) { chip.applyGPIConfig(); }); });
    channel.gpo_enable.value.get(EVENT_VALUE_CHANGED).connect(
        [this] { postWork([](AD5593R& chip) { chip.applyGPOConfig(); }); });
    channel.gpo_command.value.get(EVENT_VALUE_CHANGED).connect(
        [this] { postWork([](AD5593R& chip) { chip.writeGPOData(); }); });
    channel.dac_command.value.get(EVENT_VALUE_CHANGED).connect(
        [this, i] { postWork([i](AD5593R& chip) { chip.writeDAC(i); }); });
    channel.adc_raw.value.get(EVENT_VALUE_CHANGED).connect([this, i] { offsetStep(i); });
  }
}

void AD5593R::onReady() {
  subscribe();
  writeControl();
  writeReference();
  applyADCConfig();
  applyDACConfig();
  applyGPIConfig();
  applyGPOConfig();
  writeGPOData();
  for (std::size_t i = 0; i < kChannels; ++i) writeDAC(i);
}

HTML& AD5593R::renderContentHTML(HTML& element) const {
  HTML& configuration = element.addSection("", "Configuration", "cog");
  configuration.setAttribute("open", true);
  for (const IOBase* io : std::initializer_list<const IOBase*>{&internal_reference, &external_reference, &adc_range,
                                                                &dac_range, &adc_sample_count})
    io->renderPreviewHTML(configuration).addClass("bp5-inline compact");
  for (std::size_t i = 0; i < kChannels; ++i) {
    const Channel& channel = channels[i];
    HTML& section = element.addSection("", "Channel " + std::to_string(i + 1), "pulse");
    for (const IOBase* io : std::initializer_list<const IOBase*>{
             &channel.adc_enable, &channel.dac_enable, &channel.gpo_enable, &channel.gpi_enable, &channel.adc,
             &channel.adc_raw, &channel.adc_offset, &channel.dac_command, &channel.dac_readback, &channel.gpo_command,
             &channel.gpi_state})
      io->renderPreviewHTML(section).addClass("bp5-inline compact");
  }
  return element;
}
