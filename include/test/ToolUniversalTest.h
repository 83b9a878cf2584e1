#pragma once
// The pin map of the universal test fixture's 256 channels: the selected
// channel becomes the levels of the address and multiplexer lines on three
// 16-bit expanders, and "enable" switches the fixture's source path to the
// source meter input. A product owns it as a member and hands it the I2C
// bus, under which the expanders stand; no configuration element creates it.
//
// Channels 1 to 128 take their low address bits on "control_2", channels
// 129 to 256 on "control_1": the group of the other half keeps its levels.
//
// Threads: no thread of its own; the handlers run on the thread that sets
// "selected_channel" or "enable", and every level goes through the line's
// field, whose expander sends a change at once.

#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "devices/PCF857x.h"

class I2CBus;

class ToolUniversalTest : public Component {
 public:
  ToolUniversalTest(const VTree& tree, I2CBus& bus);
  ~ToolUniversalTest() override;

  // Follows "selected_channel" and "enable" from here on, and maps the
  // selected channel once.
  void onInitialised();
  void onSelectedChannelChanged();
  // `channel` counts from 0 and wraps at 256: 255 is the 256th channel.
  void mapChannel(unsigned char channel);
  void onEnableChanged();

  HTML& renderContentHTML(HTML& element) const override;

  PCF8575 control_1;
  PCF8575 control_2;
  PCF8575 control_3;
  DigitalIO enable;
  IO<unsigned char> selected_channel;
};
