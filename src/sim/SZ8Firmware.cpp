#include "sim/SZ8Firmware.h"

#include <algorithm>
#include <cmath>

#include "sim/Machine.h"
#include "sim/PruContract.h"

namespace sim {

namespace {

FirmwareRegistration<SZ8Firmware> sz8_firmware_registration("sz8_pru0");

// The range lines: bit 0 on gpio1 12, bit 1 on gpio0 26, bit 2 on gpio0 27.
constexpr DDC112Firmware::RangeLine kSZ8RangeLines[3] = {{"gpio1", 12}, {"gpio0", 26}, {"gpio0", 27}};

}  // namespace

// One conversion per period of the conversion timer.
SZ8Firmware::SZ8Firmware() : DDC112Firmware("dmtimer7", 1.0, kPeriod, kSZ8RangeLines) {}

std::string SZ8Firmware::inputName(unsigned k) { return "sz8_channel_" + std::to_string(k + 1); }

std::string SZ8Firmware::gainErrorName(unsigned k) { return inputName(k) + "_gain_error"; }

void SZ8Firmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  block_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset + kBlock, kInbox + 24) : nullptr;
  next_ns_ = 0;
}

void SZ8Firmware::convert(std::uint64_t start_ns, std::uint64_t period_ns) {
  const double full_scale_pc = fullScaleCharge(rangeIndex());
  std::uint32_t packet[kPacketWords] = {};
  for (unsigned k = 0; k < kChannels; ++k) {
    double code = scaledCode(inputName(k), start_ns, period_ns, full_scale_pc);
    // Not a number converts as 0; the clip keeps the code in 20 bits.
    if (!(code > 0.0)) code = 0.0;
    const auto clipped = code >= kFullScaleCode ? 0xFFFFFu : static_cast<std::uint32_t>(std::lround(code));
    packet[k] = std::min<std::uint32_t>(clipped, 0xFFFFF);
    store(kCodes + kCodeStride * k, packet[k]);
  }
  InboxWriter(machine_->memory(), block_ + kInbox, kPacketWords).write(packet);
}

}  // namespace sim
