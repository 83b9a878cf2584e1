/*
 * Moves simulated converter outputs toward the codes a program leaves in shared RAM, and feeds the
 * result back to analog inputs as voltages. convert() is the step that drives it: it takes new
 * targets when the update byte is 1, slews or jumps the outputs, writes them back and then clears
 * the byte. Targets, outputs and loops sit behind one mutex, so loopBack() and the getters can be
 * called while conversions run.
 */
#include "sim/DacService.h"

#include <atomic>
#include <cstdlib>

namespace sim {

namespace {

std::uint32_t& dac_word(std::uint8_t* shared_ram, std::uint32_t offset) {
  return *reinterpret_cast<std::uint32_t*>(shared_ram + offset);
}

}  // namespace

DacService::DacService(Layout layout)
    : layout_(layout), targets_(layout.channels, 0), outputs_(layout.channels, 0) {}

std::int32_t DacService::code(std::uint32_t word) const {
  const auto low = static_cast<std::uint16_t>(word & 0xFFFFu);
  // The word 0xFFFF reads as 65535 with unsigned codes and as -1 with signed ones.
  return layout_.unsigned_codes ? static_cast<std::int32_t>(low) : static_cast<std::int32_t>(static_cast<std::int16_t>(low));
}

void DacService::convert(std::uint8_t* shared_ram) {
  if (shared_ram == nullptr) return;
  std::vector<Loop> loops;
  std::vector<std::int32_t> outputs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::atomic_ref<std::uint8_t> flag(shared_ram[layout_.update]);
    const bool update = flag.load(std::memory_order_acquire) == 1;
    for (std::size_t i = 0; i < layout_.channels; ++i) {
      const std::uint32_t block = layout_.blocks + 16 * static_cast<std::uint32_t>(i);
      if (update)
        targets_[i] =
            code(std::atomic_ref<std::uint32_t>(dac_word(shared_ram, block + 4)).load(std::memory_order_acquire));
      const bool slew = std::atomic_ref<std::uint32_t>(dac_word(shared_ram, block)).load(std::memory_order_acquire) == 1;
      const std::int32_t step = static_cast<std::int32_t>(
          std::atomic_ref<std::uint32_t>(dac_word(shared_ram, block + 12)).load(std::memory_order_acquire) & 0x7FFFu);
      const std::int32_t distance = targets_[i] - outputs_[i];
      // With output 100, target 250 and step 60 the passes give 160, 220, then 250: the last
      // distance of 30 is within the step, so there is no overshoot.
      if (!slew || step == 0 || std::abs(distance) <= step)
        outputs_[i] = targets_[i];
      else
        outputs_[i] += distance > 0 ? step : -step;
      std::atomic_ref<std::uint32_t>(dac_word(shared_ram, block + 8))
          .store(static_cast<std::uint16_t>(outputs_[i]), std::memory_order_release);
    }
    // Cleared after the targets are read, so that a program seeing 0 can write the next set.
    if (update) flag.store(0, std::memory_order_release);
    loops = loops_;
    outputs = outputs_;
  }
  // Works on the copies with the mutex released, so setSource() is not called under this lock.
  for (const Loop& loop : loops)
    loop.world->setSource(loop.source, std::make_shared<ConstantSource>(loop.volts(outputs[loop.channel])));
}

void DacService::loopBack(std::size_t channel, std::shared_ptr<AnalogWorld> world, std::string source, Volts volts) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Refused here because convert() indexes and calls without checking again.
  if (channel >= layout_.channels || !world || !volts) return;
  loops_.push_back(Loop{channel, std::move(world), std::move(source), std::move(volts)});
}

std::int32_t DacService::output(std::size_t channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel < outputs_.size() ? outputs_[channel] : 0;
}

std::int32_t DacService::target(std::size_t channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel < targets_.size() ? targets_[channel] : 0;
}

}  // namespace sim
