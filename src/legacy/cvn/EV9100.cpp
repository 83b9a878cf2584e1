#include "legacy/cvn/EV9100.h"

#include <algorithm>
#include <cstring>

#include "legacy/cvn/HardwareModels.h"

namespace CVN_Controls32 {

namespace {

HardwareModel<EV9100> ev9100_hardware_model("EV9100");

}  // namespace

int EV9100::deliverRecord(CVNApplication& application, int updateId, const std::vector<std::uint8_t>& record) {
  auto* model = dynamic_cast<EV9100Application*>(&application);
  if (!model || updateId != kDataUpdate) return -1;
  // A short record leaves the rest zero.
  CVN_DataEV9100 data{};
  std::memcpy(&data, record.data(), std::min(record.size(), sizeof data));
  return model->ProcessData(&data);
}

}  // namespace CVN_Controls32
