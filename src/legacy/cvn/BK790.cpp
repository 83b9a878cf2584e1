#include "legacy/cvn/BK790.h"

#include "legacy/cvn/HardwareModels.h"

namespace CVN_Controls32 {

namespace {

HardwareModel<BK790> bk790_hardware_model("BK790");

}  // namespace

}  // namespace CVN_Controls32
