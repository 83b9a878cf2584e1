#include "legacy/cvn/BK730.h"

#include <fmt/format.h>

#include "legacy/cvn/HardwareModels.h"
#include "sim/legacy/LegacyInstrument.h"

namespace CVN_Controls32 {

namespace {

HardwareModel<BK730> bk730_hardware_model("BK730");

}  // namespace

bool BK730::IsHostMode() {
  logCall("IsHostMode()");
  bool on = false;
  CVN_Return result{};
  operate("IsHostMode", result, [&on](sim::LegacyInstrument& instrument) { on = instrument.setting("host mode") != 0; });
  return on;
}

bool BK730::SetHostMode(int on) {
  logCall(fmt::format("SetHostMode({})", on));
  CVN_Return result{};
  return operate("SetHostMode", result,
                 [on](sim::LegacyInstrument& instrument) { instrument.setSetting("host mode", on != 0 ? 1 : 0); });
}

bool BK730::EnableFastUpdate(bool enable, int board, int divider, CVN_Return& result) {
  logCall(fmt::format("EnableFastUpdate({}, {}, {})", enable, board, divider));
  return operate("EnableFastUpdate", result, [=](sim::LegacyInstrument& instrument) {
    instrument.setSetting("fast update", enable ? 1 : 0);
    instrument.setSetting("fast update board", board);
    instrument.setSetting("fast update divider", divider);
  });
}

}  // namespace CVN_Controls32
