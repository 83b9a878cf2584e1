#pragma once
// The proxy of a 32-channel EV9100 instrument on a fiber loop. It has no
// outputs: it reads 32 data inputs through the fast exchange, reports the
// instrument's overrange indication in the log (all inputs read -10000.0
// while it lasts), sends the averaging period whenever it changes (it is
// never read back) and reads back the trigger points.
//
// Threads: the averaging-period handler runs on the writer's thread and
// queues its command there; the rest runs on the loop's cycle thread.

#include <cstdint>

#include "core/AnalogExpressionIO.h"
#include "core/AnalogIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "products/FiberSlave.h"

class EV9100Slave : public FiberSlave {
 public:
#pragma pack(push, 1)
  // The reply to command 249: the trigger points only.
  struct FiberDeviceOuput : HighLevelFiberMessageReply {
    std::uint32_t trigger_points = 0;
    std::uint8_t reserved[3] = {};
  };
#pragma pack(pop)

  static constexpr std::size_t kChannels = 32;
  // The 32 sums up to byte 136, and the checksum.
  static constexpr std::size_t kFastReplyMinimum = 139;
  static constexpr double kOverrangeValue = -10000.0;

  explicit EV9100Slave(const VTree& tree);
  ~EV9100Slave() override;

  void setAveragingPeriod();

  HTML& renderContentHTML(HTML& element) const override;
  void getDeviceOutput(Completion completion) override;
  bool parseFastReply(const LowLevelFiberMessage& reply) override;
  void buildFastMessage(LowLevelFiberMessage& message) override;

  IOArray<AnalogExpressionIO, kChannels> data_in;
  AnalogIO averaging_period;
  IO<unsigned int> trigger_points;
};
