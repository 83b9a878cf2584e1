// One receive of a fiber loop whose ring holds 1000 frames of 49 data bytes
// (47 payload bytes and the checksum), with one listener: the decoder's cost
// per ring entry. Items are ring entries.
// Run: build/bench_fiber_loop_bench
#include <benchmark/benchmark.h>

#include <atomic>

#include "core/Component.h"
#include "products/FiberLoop.h"
#include "sim/FiberRing.h"
#include "sim/Machine.h"
#include "std/xtime.h"

namespace {

// Each iteration plays the sender with the timer paused, writing frames into simulated memory and
// moving the head, then times a single receive() that has to work through them.
void BM_ReceiveFrames(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  sim::MachineScope scope(sim::Profile::for_machine(sim::Profile::kAm572xMachine));
  xtime::cached_ns.store(1000);
  Component owner(VTree().set("name", "owner"));
  FiberLoop loop(VTree(&owner).set("name", "loop_1"));
  std::uint8_t* block = scope->memory().host(0x4B290000, 0x8000) + 0xE4;
  FiberLoop* const loops[] = {&loop};
  FiberLoop::attachRings(block, loops);
  std::uint64_t bytes = 0;
  loop.addEventTask([&bytes](LowLevelFiberMessage message) { bytes += message.data.size(); });

  auto word = [block](std::uint32_t offset) { return *reinterpret_cast<std::uint32_t*>(block + offset); };
  std::uint8_t* data = scope->memory().host(word(20), 65535);
  std::uint8_t* flags = scope->memory().host(word(24), 65535);
  auto* head = reinterpret_cast<std::uint16_t*>(block + 28);
  std::vector<std::uint8_t> payload(47);
  // The cast keeps the low eight bits, so the last byte, 46 * 7 = 322, is stored as 66.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  const auto frame = sim::fiber_frame(1, true, true, payload.data(), payload.size());

  std::int64_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Writing resumes at the head left by the previous iteration, so successive batches start at
    // different places and cross the ring's end.
    std::uint32_t at = std::atomic_ref<std::uint16_t>(*head).load();
    for (int f = 0; f < frames; ++f)
      for (const auto& b : frame) {
        data[at] = b.byte;
        flags[at] = b.frame ? 0x04 : 0x00;
        // Indexes run from 0 to 65534: after 65534 comes 0, which stays inside the 65535 bytes
        // mapped for each array and fits the 16-bit head.
        at = (at + 1) % 65535;
      }
    // The head moves only after data and flags are filled, so it never points past unwritten
    // entries.
    std::atomic_ref<std::uint16_t>(*head).store(static_cast<std::uint16_t>(at));
    state.ResumeTiming();
    loop.receive();
    entries += static_cast<std::int64_t>(frames * frame.size());
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(entries);
}

// The argument is the number of frames per receive; a batch must stay below 65535 entries, or it
// would overwrite its own start.
BENCHMARK(BM_ReceiveFrames)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
