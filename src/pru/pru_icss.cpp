/*
 * Runs the PRU subsystem as a whole: two cores, the RAM they share with this program, the packet
 * inbox and the firmware's log. When the registers are mapped, the cores are stopped and the
 * shared RAM and inbox set up. Initialization, which needs that mapping, clears the RAM, loads and
 * starts the cores and begins a poll every 100 ms. Later, program repeats stop, clear, load and
 * start, on a button press or a new firmware image. Active sessions can refuse it, as they can the
 * stop button.
 */
#include "pru/PRUICSS.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/logging.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<PRUICSS> pruicss_registration("pru_icss");

// Four entries of 44 bytes follow the two indices, so entry 2 starts at byte 24 + 2 * 44 = 112.
constexpr std::uint32_t kLogReadIndex = 16, kLogWriteIndex = 20, kLogRing = 24, kLogEntrySize = 44;
constexpr std::uint32_t kSubMwait = 1u << 5;

VTree pruss_defaults(const VTree& tree) {
  return VTree()
      .set("label", "PRUSS")
      .set("icon", "build")
      .set("detail", "Monitor and configure the programable realtime unit (PRU) subsystem.")
      .set("hidden", "true")
      .set("register_size/value", 0x40000)
      .merge(tree);
}

VTree pruss_core(Vertex* owner, const char* name, const char* label, unsigned core, unsigned control,
                 unsigned instruction, unsigned data) {
  return member::tree(owner, name, label)
      .set("core/value", core)
      .set("control_offset/value", control)
      .set("instruction_offset/value", instruction)
      .set("data_offset/value", data);
}

// The caller must have tested shared for null, and the offset must be aligned for T.
template <typename T>
std::atomic_ref<T> shared_word(std::uint8_t* shared, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(shared + offset));
}

}  // namespace

PRUICSS::PRUICSS(const VTree& tree)
    : RegisterComponent(pruss_defaults(tree)),
      packet_inbox(member::tree(this, "packet_inbox", "Packet Inbox")),
      pru0(pruss_core(this, "pru0", "PRU 0", 0, 0x22000, 0x34000, 0)),
      pru1(pruss_core(this, "pru1", "PRU 1", 1, 0x24000, 0x38000, 0x2000)),
      programming(member::tree(this, "programming", "Programming",
                               "True if the PRU sub system is currently being programmed.")
                      .set("readonly", "true")
                      .set("value", "false")),
      sub_memory_wait(member::tree(this, "sub_memory_wait", "Sub Memory Wait",
                                   "Status bit for the wait state. 0 = Ready for transaction, 1 = Wait until 0.")
                          .set("readonly", "true")
                          .set("value", "true")),
      standby_initialize(member::tree(this, "standby_initialize", "Standby Initialize",
                                      "True initiates standby sequence. False enables OCP ports.")
                             .set("value", "false")),
      program_button(member::tree(this, "program_button", "Program", "Re-program the PRUSS").set("icon", "code-block")),
      start_button(member::tree(this, "start_button", "Start", "Starts the PRU if it is stopped or sleeping.")
                       .set("icon", "play")),
      stop_button(member::tree(this, "stop_button", "Stop", "Stops the PRU from running.").set("icon", "pause")) {
  get(EVENT_REGISTERS_MAPPED).connect([this] { onMapped(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  get(EVENT_NODE_STOPPING).connect([this] { stop(); });
  // These actions pause while they wait for the hardware, so the press handlers post them instead
  // of running them in place.
  program_button.get(EVENT_IO_PRESSED).connect([this] { post([this] { program(); }); });
  start_button.get(EVENT_IO_PRESSED).connect([this] { post([this] { start(); }); });
  stop_button.get(EVENT_IO_PRESSED).connect([this] {
    post([this] {
      // Asked when the posted task runs, so a session begun since the press counts. The stop on
      // EVENT_NODE_STOPPING does not ask: shutdown halts the cores in any case.
      if (!refusedBySession("stop")) stop();
    });
  });
}

PRUICSS::~PRUICSS() = default;

// Both cores work in the parent's register window, so offsets such as 0x22000 and 0x24000 count
// from the same base.
void PRUICSS::init1() {
  RegisterComponent::init1();
  for (PRU* core : {&pru0, &pru1}) {
    core->register_offset.value.set(register_offset.value.get());
    core->register_size.value.set(register_size.value.get());
  }
}

void PRUICSS::pause(std::uint32_t ms) { xtime::sleep_ms(ms); }

// Writes the whole register, not a single bit: 16 has bit 4 set, while 5 leaves it clear.
void PRUICSS::writeSyscfg() { write32(SYSCFG, standby_initialize.value.get() ? 16 : 5); }

// Tests bit 5: a register value of 0x25 means wait, 0x05 means ready. A failed read counts as no
// wait.
bool PRUICSS::readSubMemoryWait() {
  std::uint32_t syscfg = 0;
  bool wait = read32(SYSCFG, syscfg) && (syscfg & kSubMwait) != 0;
  sub_memory_wait.value.set(wait);
  return wait;
}

// Writes and checks up to 21 times, with a pause before each try but the first, so it gives up
// after about 200 ms.
bool PRUICSS::settleOCP(bool wait) {
  for (int attempt = 0; attempt < 21; ++attempt) {
    if (attempt > 0) pause(10);
    writeSyscfg();
    if (readSubMemoryWait() == wait) return true;
  }
  return false;
}

void PRUICSS::enableOCP() {
  // Once the registers are mapped, a change of this field already writes SYSCFG through the
  // handler from onMapped; settleOCP then repeats the write until the wait bit agrees.
  standby_initialize.value.set(false);
  if (!settleOCP(false)) LOG("Error: ", "PRUSS failed to enable OCP.");
}

void PRUICSS::disableOCP() {
  standby_initialize.value.set(true);
  if (!settleOCP(true)) LOG("Error: ", "PRUSS failed to disable OCP.");
}

// Closes the OCP ports and clears the inbox's ready flag before halting the cores. start goes the
// other way: it sets the flag before the cores run, so they find it set, and opens the ports last.
void PRUICSS::stop() {
  disableOCP();
  packet_inbox.clearReady();
  pru0.stop();
  pru1.stop();
}

void PRUICSS::start() {
  packet_inbox.setReady();
  pru0.start();
  pru1.start();
  enableOCP();
}

void PRUICSS::onMapped() {
  standby_initialize.get(EVENT_VALUE_CHANGED).connect([this] {
    if (!isMapped()) return;
    writeSyscfg();
    readSubMemoryWait();
  });
  // The cores don't stop with the process that started them, so they are halted before the control
  // block gets a new buffer.
  stop();
  shared_ram.store(reinterpret_cast<std::uint8_t*>(mappedAddress()) + kSharedRam, std::memory_order_release);
  packet_inbox.allocateSRAMMemory(
      reinterpret_cast<PRUPacketBufferControl*>(shared_ram.load(std::memory_order_acquire) + kInboxControl));
}

void PRUICSS::onInitialized() {
  clearSharedRAM();
  pru0.loadProgram();
  pru1.loadProgram();
  start();
  addRoutine(100, [this] { poll(); }, 5);
}

// Listeners on sessions add their texts to the list: two give "a; b", and none gives an empty
// string, which refusedBySession takes as consent.
std::string PRUICSS::activeSessions() const {
  std::vector<std::string> active;
  sessions.emit(active);
  std::string joined;
  for (const std::string& session : active) joined += (joined.empty() ? "" : "; ") + session;
  return joined;
}

bool PRUICSS::refusedBySession(const char* action) const {
  const std::string active = activeSessions();
  if (active.empty()) return false;
  LOG("Error: ", getPath(), " ", action, " refused: ", active);
  return true;
}

void PRUICSS::program() {
  if (refusedBySession("program")) return;
  // The button and the image watch of either core can both lead here. A call made while another is
  // at work returns at once and is not queued. The flag is the guard; the programming field only
  // shows it.
  if (programming_flag_.test_and_set(std::memory_order_acq_rel)) return;
  programming.value.set(true);
  stop();
  clearSharedRAM();
  pru0.loadProgram();
  pru1.loadProgram();
  start();
  programming.value.set(false);
  programming_flag_.clear(std::memory_order_release);
  LOG("Programming PRU Completed");
}

// Zeroes the cycle times, log indices, heartbeat and inbox. Old log entries stay in place, since
// equal indices already mean an empty log. Listeners are told last, when all of it is done.
void PRUICSS::clearSharedRAM() {
  std::uint8_t* shared = shared_ram.load(std::memory_order_acquire);
  if (!shared) {
    LOG("Error: ", "PRU shared_ram memory not mapped");
    return;
  }
  for (std::uint32_t word = 0; word < 16; word += 4) shared_word<std::uint32_t>(shared, word).store(0);
  shared_word<std::uint16_t>(shared, kLogReadIndex).store(0);
  shared_word<std::uint16_t>(shared, kLogWriteIndex).store(0);
  shared_word<std::uint32_t>(shared, kHeartbeat).store(0);
  packet_inbox.reset();
  emit(EVENT_SHARED_RAM_CLEARED);
}

// The read index names the last entry taken, so it moves on before an entry is read. With read 3
// and write 1, entries 0 and 1 are taken, and then the indices are equal.
void PRUICSS::drainLog() {
  std::uint8_t* shared = shared_ram.load(std::memory_order_acquire);
  if (!shared) return;
  auto read_index = shared_word<std::uint16_t>(shared, kLogReadIndex);
  auto write_index = shared_word<std::uint16_t>(shared, kLogWriteIndex);
  // At most the four entries of the ring per run, whatever the firmware does.
  for (int taken = 0; taken < 4; ++taken) {
    std::uint32_t read = read_index.load(std::memory_order_acquire);
    std::uint32_t write = write_index.load(std::memory_order_acquire);
    if (read == write) return;
    // An index above 3 would point past the ring, so nothing is read.
    if (read > 3 || write > 3) {
      LOG("Error: ", getPath(), " PRU log index out of range: read ", read, ", write ", write);
      return;
    }
    read = (read + 1) % 4;
    read_index.store(static_cast<std::uint16_t>(read), std::memory_order_release);
    const std::uint8_t* entry = shared + kLogRing + kLogEntrySize * read;
    std::uint16_t number;
    std::uint32_t line;
    std::memcpy(&number, entry, 2);
    std::memcpy(&line, entry + 8, 4);
    // One byte more than is copied, so the name ends in a zero even if the firmware filled all 16.
    char file[17] = {};
    std::memcpy(file, entry + 12, 16);
    const char* text = reinterpret_cast<const char*>(entry + 28);
    std::ostringstream message;
    // The text may fill its 16 bytes without a closing zero, so strnlen sets the limit.
    message << "[PRU " << number << "] " << std::string(text, strnlen(text, 16));
    logging::write(0, file, static_cast<int>(line), message);
  }
}

void PRUICSS::poll() {
  readSubMemoryWait();
  std::uint8_t* shared = shared_ram.load(std::memory_order_acquire);
  for (PRU* core : {&pru0, &pru1}) {
    core->onEvaluate();
    if (!shared) continue;
    // The mask keeps the offsets within the four cycle words: core 0 uses bytes 0 and 4, core 1
    // uses 8 and 12.
    std::uint32_t c = core->core.value.get() & 1;
    // The counts are in cycles of 5 ns, or 0.005 μs: 2000 cycles show as 10 μs.
    core->cycle_time.value.set(shared_word<std::uint32_t>(shared, 8 * c).load(std::memory_order_acquire) * 0.005);
    auto max = shared_word<std::uint32_t>(shared, 8 * c + 4);
    core->max_cycle_time.value.set(max.load(std::memory_order_acquire) * 0.005);
    // Starting again from 0 makes each maximum cover only the time since the last poll.
    max.store(0, std::memory_order_release);
  }
  drainLog();
  // Goes up once per poll, so it stands still when the polling stops.
  if (shared) shared_word<std::uint32_t>(shared, kHeartbeat).fetch_add(1, std::memory_order_acq_rel);
}
