#pragma once
// The EV9100 of the legacy device library: a 32-input instrument whose data
// record (update id 160) the hardware class delivers to its application's
// ProcessData. The application's other record kinds keep layouts of the
// library's own.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "legacy/cvn/CVNApplication.h"
#include "legacy/cvn/CVNDeviceG2.h"

namespace CVN_Controls32 {

struct EV9100Configuration;
struct EV9100Calibration;
struct EV9100BoardValue;
struct EV9100BoardOutput;
struct EV9100ExternalBias;

class EV9100 : public CVNDeviceG2 {
 public:
  // The update id of the data record.
  static constexpr int kDataUpdate = 160;

  // The data record as the instrument sends it, 156 bytes.
  struct CVN_DataEV9100 {
    std::uint8_t header[24];
    float time;        // s
    float inputs[32];  // inputs 1 to 32
  };

  using CVNDeviceG2::CVNDeviceG2;

 protected:
  int deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) override;
};

static_assert(sizeof(EV9100::CVN_DataEV9100) == 156);
static_assert(offsetof(EV9100::CVN_DataEV9100, time) == 24);
static_assert(offsetof(EV9100::CVN_DataEV9100, inputs) == 28);
static_assert(std::is_trivially_copyable_v<EV9100::CVN_DataEV9100>);

class EV9100Application : public CVNApplication {
 public:
  virtual int ProcessData(const EV9100::CVN_DataEV9100*) { return 1; }
  virtual int ProcessConfiguration(EV9100Configuration*) { return 1; }
  virtual int ProcessCalibration(EV9100Calibration*) { return 1; }
  virtual int ProcessBoardValue(EV9100BoardValue*) { return 1; }
  virtual int ProcessBoardOutput(EV9100BoardOutput*) { return 1; }
  virtual int ProcessExternalBias(EV9100ExternalBias*) { return 1; }
};

}  // namespace CVN_Controls32
