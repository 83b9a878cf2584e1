#pragma once
// I/O expanders with quasi-bidirectional pins: `PCF8574` (one port, channels
// "1" to "8") and `PCF8575` (two ports, channels "1" to "16", first port
// first). A channel's `readonly` chooses its direction: a read-only channel
// is an input that follows its pin, any other an output that drives it.
// Outputs are written on every bus step and at once, from the setter's
// thread, when an output channel changes; inputs are read on every step
// after a good write. Each write carries the whole port, so the last wins.

#include <cstddef>
#include <cstdint>

#include "core/DigitalIO.h"
#include "core/IOArray.h"
#include "devices/I2CSlave.h"
#include "test/Test.h"

template <std::size_t Ports>
class PCF857x : public I2CSlave {
 public:
  static constexpr std::size_t kChannels = 8 * Ports;

  PCF857x(const VTree& tree, const VTree& channel_template, const VTree& test_tree);
  ~PCF857x() override;

  HTML& renderPreviewHTML(HTML& element) const override;

  // Writes the port: every bit 1 except outputs set false.
  bool sendCommand();
  // Reads the port and sets the input channels from it.
  bool readState();
  void initializeEvents();
  void testReadWrite();

  IOArray<DigitalIO, kChannels> channels;
  Test test_read_write;

 private:
  void update();
};

class PCF8574 : public PCF857x<1> {
 public:
  explicit PCF8574(const VTree& tree);
};

class PCF8575 : public PCF857x<2> {
 public:
  // Every channel false: the driver writes 0 for each output at its first step.
  explicit PCF8575(const VTree& tree);
  // Every channel built from `channel_template`; a template without "value"
  // leaves the outputs unset, so that their pins stay released (high) until
  // the owner first sets them.
  PCF8575(const VTree& tree, const VTree& channel_template);
};

extern template class PCF857x<1>;
extern template class PCF857x<2>;
