#pragma once
// The proxy of a VL70 general-purpose, high-density interface instrument on
// a fiber loop: eight analog and eight digital inputs read through the fast
// exchange, eight analog and eight digital outputs kept equal to the
// instrument's, the averaging period and the trigger points. An output
// written by anyone is marked and sent once the slave runs, at most every
// 0.1 s; the connection first reads the instrument's own outputs back.
//
// Threads: the output and averaging-period handlers run on the writer's
// thread; the pending flags are atomic, so the cycle thread that sends them
// sees every mark.

#include <array>
#include <atomic>
#include <cstdint>

#include "core/AnalogExpressionIO.h"
#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "products/FiberSlave.h"

#pragma pack(push, 1)
// The reply to command 249: the instrument's outputs and settings.
struct FiberDeviceOuput : HighLevelFiberMessageReply {
  std::uint8_t digital_outputs = 0;
  float analog_outputs[8] = {};
  float averaging_period = 0;
  std::uint32_t trigger_points = 0;
  std::uint8_t reserved[28] = {};
};
#pragma pack(pop)

class VL70Slave : public FiberSlave {
 public:
  // The span of the instrument's analog outputs, in volts.
  static constexpr double kAnalogOutMin = -10.0, kAnalogOutMax = 10.0;
  static constexpr std::size_t kFastMessageSize = 36;
  static constexpr std::size_t kFastReplySize = 49;

  explicit VL70Slave(const VTree& tree);
  ~VL70Slave() override;

  void setAveragingPeriod();
  void setDigitalOut(std::uint8_t channel, bool state);
  void setAnalogOut(std::uint8_t channel, float volts);

  HTML& renderContentHTML(HTML& element) const override;
  void getDeviceOutput(Completion completion) override;
  bool parseFastReply(const LowLevelFiberMessage& reply) override;
  void buildFastMessage(LowLevelFiberMessage& message) override;
  bool hasPendingOutputs() override;
  void sendPendingOutputs() override;
  HTML& renderPlot(HTML& element) const override;

  IOArray<AnalogExpressionIO, 8> analog_in;
  IOArray<AnalogExpressionIO, 8> analog_out;
  IOArray<DigitalIO, 8> digital_in;
  IOArray<DigitalIO, 8> digital_out;
  AnalogIO averaging_period;
  IO<unsigned int> trigger_points;

 private:
  bool applyDeviceOutput(const FiberDeviceOuput& reply);

  std::array<std::atomic<bool>, 8> analog_pending_{};
  std::array<std::atomic<bool>, 8> digital_pending_{};
};
