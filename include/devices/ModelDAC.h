#pragma once
// What the converter components of the products share (VL5DAC, ZEK5DAC,
// RU5DAC): analog output channels laid out in PRU shared RAM, bound to their
// blocks again whenever the PRU subsystem clears that RAM (event 48 of the
// board's "pruss"), the control loop's evaluation (44) and output update (46)
// passed on to the visible channels, and, where the model has them, each
// channel's calibration kept in shared RAM for the firmware (gain as a
// 32-bit float, offset in converter codes as a 16-bit word).
//
// Without a board PRU subsystem whose shared RAM is mapped nothing is bound
// or written: the channels stay plain IOs.
//
// Threads: binding on the thread that programs the PRU, 44 and 46 on the
// control loop, calibration words on whichever thread sets a calibration.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "devices/AnalogOutIO.h"

class PRUICSS;

class ModelDAC : public Component {
 public:
  // Byte offsets in PRU shared RAM.
  struct Layout {
    std::uint32_t blocks;   // channel i's block at blocks + 16 i
    std::uint32_t update;   // the update word of all channels
    bool calibration;       // whether the words below exist
    std::uint32_t gains;    // float at gains + 4 i
    std::uint32_t offsets;  // 16-bit at offsets + 4 i
  };

  ~ModelDAC() override;

  const std::vector<AnalogOutIO*>& channels() const { return channels_; }
  // The PRU subsystem of the board this converter sits on, or null.
  PRUICSS* boardPRU() const;

  // For every visible channel, its details.
  HTML& renderContentHTML(HTML& element) const override;

  // The attribute tree of channel `number` (from 1) under the converter.
  static VTree channelTree(Vertex* dac, int number, const AnalogIO& frequency);
  // N channels built together, labelled "Analog Output 1" on (a configured
  // label, applied later, wins).
  template <typename T, std::size_t N>
  static std::array<std::unique_ptr<T>, N> makeChannels(Vertex* dac, const AnalogIO& frequency) {
    std::array<std::unique_ptr<T>, N> channels;
    for (std::size_t i = 0; i < N; ++i) {
      channels[i] = std::make_unique<T>(channelTree(dac, static_cast<int>(i) + 1, frequency));
      channels[i]->label.set("Analog Output " + std::to_string(i + 1));
    }
    return channels;
  }
  template <typename T, std::size_t N>
  static std::vector<AnalogOutIO*> channelList(const std::array<std::unique_ptr<T>, N>& channels) {
    std::vector<AnalogOutIO*> list;
    for (const auto& channel : channels) list.push_back(channel.get());
    return list;
  }

 protected:
  // The detail of the eight-channel converters.
  static constexpr const char* kEightChannelDetail =
      "16-Bit, 8 channel, ultralow glitch voltage, digital to analog converter. Used for the generation of analog "
      "voltages.";

  ModelDAC(const VTree& tree, const char* detail, Layout layout);
  // The subclass hands over its channels, in index order, once built.
  void setChannels(std::vector<AnalogOutIO*> channels);
  void started() override;

 private:
  // Null unless the board's shared RAM is mapped.
  std::uint8_t* sharedRAM() const;
  void bindChannels();
  void writeOffsetWord(std::size_t index);
  void writeGainWord(std::size_t index);

  Layout layout_;
  std::vector<AnalogOutIO*> channels_;
};
