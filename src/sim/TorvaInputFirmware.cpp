/*
 * Plays the input side of a PRU program: each tick samples the configured analog inputs, converts
 * them to signed codes and publishes them in the shared RAM. It also writes the cycle time and,
 * unless the controller is distributing, the beam voltage. start() must find the shared RAM first;
 * until then a tick does nothing.
 */
#include "sim/TorvaInputFirmware.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>

#include "sim/Machine.h"
#include "sim/PruContract.h"

namespace sim {

namespace torva {
std::string input_name(unsigned k) { return "torva/in" + std::to_string(k); }
}  // namespace torva

namespace {

FirmwareRegistration<TorvaInputFirmware> torva_input_firmware_registration("torva_pru1");

// The flags word of the controller's register block (byte 0xD68 + 0xE4).
constexpr std::uint32_t kTorvaControllerFlags = 0xD68 + 0xE4;

// The offset is in bytes and must be aligned for T, as std::atomic_ref requires.
template <typename T>
std::atomic_ref<T> torva_input_word(std::uint8_t* shared, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(shared + offset));
}

}  // namespace

TorvaInputFirmware::TorvaInputFirmware()
    : converter_(torva::kInputBits, torva::kInputFullScale, CodeFormat::twos_complement) {}

void TorvaInputFirmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  shared_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
}

void TorvaInputFirmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !machine_) return;
  AnalogWorld& world = machine_->analog();
  // The count comes from shared memory, so it is capped at kInputs to keep the record writes
  // within the table.
  const unsigned count = std::min<unsigned>(
      torva_input_word<std::uint16_t>(shared_, torva::kInputCount).load(std::memory_order_acquire), torva::kInputs);
  for (unsigned k = 1; k <= count; ++k) {
    const std::int32_t code = converter_.signedCode(converter_.convert(world.input(torva::input_name(k))).code);
    // Inputs count from 1 and records from 0, and the code sits 4 bytes into its record: input 3
    // goes to kInputRecords + 2 * kInputRecordSize + 4.
    const std::uint32_t word = torva::kInputRecords + torva::kInputRecordSize * (k - 1) + 4;
    torva_input_word<std::uint32_t>(shared_, word).store(static_cast<std::uint32_t>(code), std::memory_order_release);
  }
  // A step too long for 32 bits, above about 4.29 s, is stored as the maximum instead of wrapping
  // to a small number.
  const auto cycle = static_cast<std::uint32_t>(std::min<std::uint64_t>(dt_ns, std::numeric_limits<std::uint32_t>::max()));
  torva_input_word<std::uint32_t>(shared_, torva::kPru1Cycle).store(cycle, std::memory_order_release);
  // While the controller distributes (bit 0 of its flags) PRU0 writes the
  // beam voltage it plays.
  const std::uint32_t flags = torva_input_word<std::uint32_t>(shared_, kTorvaControllerFlags).load(std::memory_order_acquire);
  if ((flags & 1u) != 0) return;
  // This is the analog value itself, not the converted code, and it is written even when the input
  // count is 0. The word holds the bits of a float.
  const auto volts = static_cast<float>(world.input(torva::input_name(1)));
  torva_input_word<std::uint32_t>(shared_, torva::kBeamVoltage)
      .store(std::bit_cast<std::uint32_t>(volts), std::memory_order_release);
}

}  // namespace sim
