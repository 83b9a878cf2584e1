#pragma once
// The hardware classes of the instrument models. A model's source registers
// its class under the model name of the legacy system file:
//
//   namespace { CVN_Controls32::HardwareModel<CVN_Controls32::BK790> bk790_model("BK790"); }
//
// An entry whose model is not registered gets the generic class of its kind.

#include <memory>
#include <string>
#include <type_traits>

#include "legacy/cvn/CVNBoard.h"
#include "legacy/cvn/CVNDeviceG2.h"
#include "legacy/cvn/CVNLoopController.h"

namespace CVN_Controls32 {

using HardwareMaker = std::unique_ptr<CVNHardware> (*)(const HardwareEntry& entry);

void addHardwareModel(const std::string& model, HardwareKind kind, HardwareMaker make);
// The class of the entry's model, else the generic class of its kind; null
// when the model is registered for another kind than the entry's.
std::unique_ptr<CVNHardware> makeHardware(const HardwareEntry& entry);

template <class T>
struct HardwareModel {
  explicit HardwareModel(const std::string& model) {
    static_assert(std::is_base_of_v<CVNHardware, T>);
    constexpr HardwareKind kind = std::is_base_of_v<CVNLoopController, T> ? HardwareKind::loop_controller
                                  : std::is_base_of_v<CVNBoard, T>        ? HardwareKind::board
                                                                          : HardwareKind::device;
    addHardwareModel(model, kind, [](const HardwareEntry& entry) -> std::unique_ptr<CVNHardware> {
      return std::make_unique<T>(entry);
    });
  }
};

}  // namespace CVN_Controls32
