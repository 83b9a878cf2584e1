#pragma once
// The pin map of a 128-channel test fixture: the selected channel (kept in
// 1 to 128) becomes a 7-bit address on the expander "address_select", and
// four lines of one SoC GPIO bank with a pin of the expander
// "current_select" switch the fixture's current paths. A product owns it as
// a member and hands it the GPIO bank and the I2C bus, under which the
// expanders stand; no configuration element creates it.
//
// Bank lines 8, 9, 22 and 23 are outputs only while "enabled" is true: on
// it saves their output enables and turns them on, off it puts the saved
// ones back. Lines 9, 22 and 23 switch on low, so their commands follow the
// inverted enables whatever "enabled" is.
//
// Threads: no thread of its own; the handlers run on the thread that sets
// the IO they follow, and every level goes through the line's field, whose
// bank or expander drives it at once.

#include <array>

#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "devices/GPIOModule.h"
#include "devices/PCF857x.h"

class I2CBus;

class Tool128Channels : public Component {
 public:
  static constexpr unsigned kChannels = 128;

  Tool128Channels(const VTree& tree, GPIOModule& bank, I2CBus& bus);
  ~Tool128Channels() override;

  // Saves the output enables and follows "enabled" and the inverted enables.
  void onInitialised();
  void saveOutputEnables();
  void onSelectedChannelChanged();
  void onEnabledChanged();
  // Drives the commands of lines 22, 23 and 9 from the inverted enables,
  // then has "current_select" send its port again.
  void applyInvertedEnables();

  HTML& renderContentHTML(HTML& element) const override;

  DigitalIO enabled;
  IO<unsigned char> selected_channel;
  PCF8574 address_select;
  PCF8574 current_select;
  DigitalIO inverted_keithley_enable;
  DigitalIO inverted_current_1u25_enable;
  DigitalIO inverted_current_2m5_enable;

  GPIOModule::Channel& primary_enable_line;    // bank line 8
  GPIOModule::Channel& keithley_line;          // bank line 9
  GPIOModule::Channel& current_1u25_line;      // bank line 22
  GPIOModule::Channel& current_2m5_line;       // bank line 23
  DigitalIO& secondary_enable;                 // "current_select" channel "4"

 private:
  // The four bank lines in the order they are saved and switched.
  std::array<GPIOModule::Channel*, 4> lines() const;

  std::array<bool, 4> saved_output_enables_{};
};
