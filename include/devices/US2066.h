#pragma once
// A character OLED display driven by a US2066 controller on an I2C bus: four
// text rows, each a string IO rewritten on the display when it changes. The
// controller gets a fixed initialisation sequence one second after the bus is
// ready (and again when `init_screen` is pressed); `upsidedown` and `lines`
// are read only then and when a row is written, so a change of them takes
// effect at the next initialisation.
//
// Every transfer starts with a control byte: 0x80 and one command byte, or
// 0x40 and data bytes. Transfer results feed only `connected`.
//
// IDScreen is a US2066 that fills its rows with the instrument's identity
// (host name, primary address message, software version) and refreshes them
// when these change.
//
// Threads: the bus-ready handler runs on the bus's routine thread and holds
// it for the pause, the sequence and the row writes; row writes and the
// identification refresh run on the root's I/O service; `init_screen` on the
// presser's thread. Nothing is locked: transfers of these threads may
// interleave.

#include <cstdint>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/StringIO.h"
#include "devices/I2CSlave.h"
#include "test/Test.h"

class US2066 : public I2CSlave {
 public:
  explicit US2066(const VTree& tree);
  ~US2066() override;

  void sendCommand(std::uint8_t command);
  void sendData(std::uint8_t data);
  // Nothing until initialised.
  void setAddress(std::uint8_t address);
  void clearDisplay();
  void initDisplay();
  void writeRow(std::size_t index);
  void writeRows();

  DigitalIO upsidedown;
  DigitalIO initalized;
  ButtonIO init_screen;
  IO<int> lines;
  IOArray<StringIO, 4> rows;
  Test test;

 protected:
  // The wait between the bus's ready event and the initialisation.
  virtual void pause(std::uint32_t ms);

 private:
  void onBusReady();
  void onTestBegin();
};

class IDScreen : public US2066 {
 public:
  explicit IDScreen(const VTree& tree);
  ~IDScreen() override;

  void init3() override;
  // Queues the refresh on the root's I/O service.
  void refreshScreen();

 private:
  void refresh();
};
