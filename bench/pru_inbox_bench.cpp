// One poll of a packet inbox over a ring of 9-word packets with a trivial
// callback: what the critical 1 ms routine pays per packet.
// Run: build/bench_pru_inbox_bench
#include <benchmark/benchmark.h>

#include "core/Component.h"
#include "pru/PRUPacketInbox.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "std/xtime.h"

namespace {

// Times readPackets alone: a simulated writer fills the ring with the timer paused, then one poll
// hands packets to the callback. The inbox gets its control block and is set ready before the
// writer is built on the same bytes.
void BM_ReadPackets(benchmark::State& state) {
  const auto packets = static_cast<std::uint32_t>(state.range(0));
  sim::MachineScope scope(sim::Profile::for_machine(sim::Profile::kAm335xMachine));
  xtime::cached_ns.store(1000);
  Component owner(VTree().set("name", "owner"));
  PRUPacketInbox inbox(VTree(&owner).set("name", "packet_inbox").set("buffer_size/value", "16200").set(
      "packet_size/value", "9"));
  inbox.init();
  std::uint8_t* control_bytes = scope->memory().host(0x4A310000 + 204, 24);
  auto* control = reinterpret_cast<PRUPacketBufferControl*>(control_bytes);
  inbox.allocateSRAMMemory(control);
  inbox.setReady();
  sim::InboxWriter writer(scope->memory(), control_bytes, 9);
  std::uint32_t packet[9] = {};
  std::uint64_t sum = 0;
  PRUPacketInbox::Callback callback = [&sum](PackedIO const volatile* p) { sum += p[0]; };
  std::uint64_t handed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::uint32_t i = 0; i < packets; ++i) {
      // Only the first word varies; ten packets handed over add 0 + 1 + ... + 9 = 45 to the sum.
      packet[0] = i;
      writer.write(packet);
    }
    state.ResumeTiming();
    inbox.readPackets(callback);
    // Counts what the inbox reports, not what was written, so the rate is per packet received.
    handed += inbox.packets_received.value.get();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(handed));
}

BENCHMARK(BM_ReadPackets)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
