#pragma once
// The proxy of a VL30 general-purpose interface instrument on a fiber loop:
// two analog inputs and outputs, four digital inputs and outputs, the
// averaging period and the trigger points. It works as the VL70's proxy
// (outputs marked on change and sent once the slave runs, after the
// instrument's own outputs were read back), but its analog outputs travel as
// 16-bit offset-binary codes, its fast reply carries integer sums and its
// digital inputs arrive active low.
//
// Threads: as the VL70's proxy; the pending flags are atomic.

#include <array>
#include <atomic>
#include <cstdint>

#include "core/AnalogExpressionIO.h"
#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "products/FiberSlave.h"

class VL30Slave : public FiberSlave {
 public:
#pragma pack(push, 1)
  // The reply to command 249: the instrument's outputs and settings.
  struct FiberDeviceOuput : HighLevelFiberMessageReply {
    std::uint8_t digital_outputs = 0;
    float analog_outputs[2] = {};
    float averaging_period = 0;
    std::uint32_t trigger_points = 0;
    std::uint8_t reserved[28] = {};
  };
#pragma pack(pop)

  static constexpr std::size_t kFastMessageSize = 5;
  // The fields up to the digital inputs at byte 11, and the checksum.
  static constexpr std::size_t kFastReplyMinimum = 14;
  static constexpr double kVoltsPerCount = 0.0003051850947599719;

  explicit VL30Slave(const VTree& tree);
  ~VL30Slave() override;

  // The offset-binary code of an output in volts: -10 V gives 0, 0 V 32768,
  // 10 V and above 65535; NaN gives 0.
  static std::uint16_t outputCode(double volts);

  void setAveragingPeriod();
  void setDigitalOut(std::uint8_t channel, bool state);
  void setAnalogOut(std::uint8_t channel, std::uint16_t code);

  HTML& renderContentHTML(HTML& element) const override;
  void getDeviceOutput(Completion completion) override;
  bool parseFastReply(const LowLevelFiberMessage& reply) override;
  void buildFastMessage(LowLevelFiberMessage& message) override;
  bool hasPendingOutputs() override;
  void sendPendingOutputs() override;

  IOArray<AnalogExpressionIO, 2> analog_in;
  IOArray<AnalogExpressionIO, 2> analog_out;
  IOArray<DigitalIO, 4> digital_in;
  IOArray<DigitalIO, 4> digital_out;
  AnalogIO averaging_period;
  IO<unsigned int> trigger_points;

 private:
  void applyDeviceOutput(const FiberDeviceOuput& reply);

  std::array<std::atomic<bool>, 2> analog_pending_{};
  std::array<std::atomic<bool>, 4> digital_pending_{};
};
