/*
 * Brings up a speaker amplifier over I2C and keeps its gain, attenuation and mute registers in
 * line with the settings. When the bus is ready, initialize runs at once if there is no enable
 * input, and otherwise whenever that input is on. It writes two register tables and then calls
 * applySettings, which also runs on each change of a setting. initialized_ keeps settings off the
 * bus until the tables are written.
 */
#include "devices/TAS2505.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "devices/I2CBus.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<TAS2505> TAS2505_registration("tas2505");

// Rows must stay in order, because register 0 selects the page that the following rows address. In
// the first table {1, 0x01} goes to page 0, while {1, 0x10} in the second follows {0, 0x01} and so
// goes to page 1.
struct Tas2505Row {
  std::uint8_t reg, value;
};

constexpr Tas2505Row kTas2505First[] = {
    {0, 0x00}, {1, 0x01}, {0, 0x01}, {2, 0x00}, {0, 0x00}, {4, 0x07}, {5, 0x91}, {6, 0x04}, {7, 0x00}, {8, 0x00},
};

constexpr Tas2505Row kTas2505Second[] = {
    {11, 0x81}, {12, 0x82}, {13, 0x00}, {14, 0x80}, {27, 0x00}, {28, 0x00}, {60, 0x02}, {0, 0x00},
    {63, 0x90}, {65, 0x00}, {64, 0x04}, {0, 0x01},  {1, 0x10},  {10, 0x00}, {12, 0x04}, {22, 0x00},
    {24, 0x00}, {9, 0x20},  {16, 0x28}, {46, 0x00}, {48, 0x50}, {45, 0x02},
};

VTree tas2505_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "volume-up")
      .set("detail", "A low power digital input speaker amplifier with I2S interface.")
      .merge(tree);
}

VTree tas2505_setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  return member::tree(owner, name, label, detail)
      .set("value", value)
      .set("store", "config")
      .set("permissions", "develop");
}

// Replaces a value above the limit; stamps one that was never set.
void tas2505_limit(IO<unsigned char>& io, unsigned char limit) {
  if (io.value.get() > limit) {
    io.value.set(limit);
  } else if (io.value.isUnset()) {
    io.value.set(io.value.get());
  }
}

}  // namespace

TAS2505::TAS2505(const VTree& tree, DigitalIO* enable)
    : I2CSlave(tas2505_defaults(tree)),
      headphone_driver_mute(tas2505_setting(this, "headphone_driver_mute", "Headphone Driver Mute",
                                            "Setting to true mutes the headphone driver.", "false")),
      headphone_driver_gain(tas2505_setting(this, "headphone_driver_gain", "Headphone Driver Gain",
                                            "Controls the gain of the headphone driver.", "4")),
      headphone_attenuation(tas2505_setting(this, "headphone_attenuation", "Headphone Attenuation",
                                            "Attenuates the volume of the headphone output.", "0")),
      speaker_gain(tas2505_setting(this, "speaker_gain", "Speaker Gain", "Controls the gain of the speaker output.", "4")),
      enable_(enable) {
  get(I2CBus::EVENT_READY).connect([this] { onReady(); });
  // The settings share one handler, which writes all the setting registers again whichever of them
  // changed.
  for (IOBase* setting : std::initializer_list<IOBase*>{&headphone_driver_mute, &headphone_driver_gain,
                                                        &headphone_attenuation, &speaker_gain})
    setting->get(EVENT_VALUE_CHANGED).connect([this] { applySettings(); });
}

TAS2505::~TAS2505() = default;

void TAS2505::pause(std::uint32_t ms) { xtime::sleep_ms(ms); }

void TAS2505::onReady() {
  if (!enable_) {
    initialize();
    return;
  }
  enable_->get(EVENT_VALUE_CHANGED).connect([this] {
    if (!enable_->value.isUnset() && enable_->value.get()) {
      initialize();
    } else {
      // Clearing the flag stops further setting writes until the enable input returns and the
      // tables are sent again.
      initialized_ = false;
    }
  });
  // An enable input that is already on sends no change event, so it is checked here as well.
  if (!enable_->value.isUnset() && enable_->value.get()) initialize();
}

void TAS2505::writeRow(std::uint8_t reg, std::uint8_t value) {
  writeRegister(reg, value);
  std::uint8_t back = 0;
  readRegister(reg, back);
}

void TAS2505::initialize() {
  // Held over both tables and the pauses, so that a setting changed from another thread cannot
  // switch the page in between. The mutex is recursive because applySettings takes it again below.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const Tas2505Row& row : kTas2505First) writeRow(row.reg, row.value);
  pause(15);
  for (const Tas2505Row& row : kTas2505Second) writeRow(row.reg, row.value);
  pause(100);
  // Must be set before the call below, which would otherwise return without writing.
  initialized_ = true;
  applySettings();
}

void TAS2505::applySettings() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The limits come before the initialized_ test, so stored values are corrected even while the
  // amplifier is off: a driver gain of 40 becomes 29.
  tas2505_limit(headphone_driver_gain, 29);
  tas2505_limit(headphone_attenuation, 75);
  tas2505_limit(speaker_gain, 5);
  if (!initialized_.load()) return;
  // The registers below are on page 1.
  writeRegister(0, 0x01);
  // The gain fills the low five bits and mute sets 0x40: gain 4 with mute on gives 0x44.
  writeRegister(16, static_cast<std::uint8_t>((headphone_driver_gain.value.get() & 0x1F) |
                                              (headphone_driver_mute.value.get() ? 0x40 : 0)));
  writeRegister(22, headphone_attenuation.value.get());
  // The gain sits in bits 4 to 6: 4 becomes 0x40, and the limit of 5 becomes 0x50.
  writeRegister(48, static_cast<std::uint8_t>((speaker_gain.value.get() << 4) & 0x70));
}
