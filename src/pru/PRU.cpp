/*
 * Controls one PRU core through its control registers: loads its program, starts and stops it, and
 * shows its state. The install field names the firmware, and without a plain name there the core
 * is neither loaded nor started, though it can still be stopped. PRUICSS decides when to load,
 * start and stop, and calls onEvaluate regularly to refresh the fields. After initialization the
 * program image is watched, and a change to it makes the parent program the whole subsystem again.
 */
#include "pru/PRU.h"

#include "core/Application.h"
#include "core/member.h"
#include "pru/PRUICSS.h"
#include "std/device.h"
#include "std/logging.h"
#include "std/xtime.h"

namespace {

// The core itself reports this bit, so drive waits for it instead of trusting that a write took
// effect.
constexpr std::uint32_t kRunState = 1u << 15;

VTree pru_defaults(const VTree& tree) {
  return VTree()
      .set("state/detail", "The state of the PRU")
      .set("state/value", "uninitialized")
      .set("state/hidden", "false")
      .merge(tree);
}

VTree pru_hidden_io(Vertex* owner, const char* name, const char* detail = nullptr) {
  return member::tree(owner, name, nullptr, detail).set("readonly", "true").set("hidden", "true").set("value", 0);
}

VTree pru_cycle_io(Vertex* owner, const char* name, const char* detail) {
  return member::tree(owner, name, nullptr, detail).set("units", "μs").set("format", "g").set("readonly", "true");
}

}  // namespace

PRU::PRU(const VTree& tree)
    : RegisterComponent(pru_defaults(tree)),
      core(pru_hidden_io(this, "core", "Which PRU core this is")),
      control_offset(pru_hidden_io(this, "control_offset")),
      instruction_offset(pru_hidden_io(this, "instruction_offset")),
      data_offset(pru_hidden_io(this, "data_offset")),
      install(member::tree(this, "install", nullptr, "The program files to be loaded").set("store", "config")),
      program_counter(member::tree(this, "program_counter", "Program Counter",
                                   "This field reflects the instruction the PRU application is on.")
                          .set("readonly", "true")),
      stall_counter(member::tree(this, "stall_counter", "Stall Counter",
                                 "Increments each time the PRU is unable to fetch a new instruction for any reason.")
                        .set("readonly", "true")),
      cycle_time(pru_cycle_io(this, "cycle_time", "The time in seconds of the last timeslice")),
      max_cycle_time(pru_cycle_io(this, "max_cycle_time", "The maximum time in seconds of last several time slices.")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

PRU::~PRU() = default;

// A failed read gives 0, so a core that is not mapped shows as not running, with its counters at
// zero.
std::uint32_t PRU::readControlRegister(std::uint32_t offset) const {
  std::uint32_t value = 0;
  if (!read32(control_offset.value.get() + offset, value)) return 0;
  return value;
}

bool PRU::writeControlRegister(std::uint32_t offset, std::uint32_t value) {
  return write32(control_offset.value.get() + offset, value);
}

bool PRU::isRunning() const { return (readControlRegister(CONTROL) & kRunState) != 0; }
// The counter is the low 16 bits of STATUS; the mask drops the rest.
std::uint32_t PRU::programCounter() const { return readControlRegister(STATUS) & 0xFFFF; }
std::uint32_t PRU::cycleCount() const { return readControlRegister(CYCLE); }
std::uint32_t PRU::stallCount() const { return readControlRegister(STALL); }

// Accepts 1 to 64 letters, digits, "_", "-" and ".", but not "." or ".." alone. So "motor-2"
// passes, and "a/b" fails on its slash, which keeps the name from choosing another folder.
bool PRU::isPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                 c == '.';
    if (!plain) return false;
  }
  return true;
}

// Writes name only when it returns true. A missing name is no error, just a core without firmware,
// so only a malformed one is logged.
bool PRU::firmwareName(std::string& name) const {
  if (install.value.isUnset()) return false;
  std::string value = install.value.get();
  if (value.empty()) return false;
  if (!isPlainFileName(value)) {
    LOG("Error: ", getPath(), " install is not a plain file name: ", value);
    return false;
  }
  name = value;
  return true;
}

// With install "motor", motor_app.bin goes to instruction_offset and motor_data.bin to
// data_offset, each limited to kImageBytes. The core must be stopped meanwhile, as
// PRUICSS::program sees to, because its instruction memory is overwritten.
void PRU::loadProgram() {
  std::string name;
  if (!firmwareName(name)) return;
  for (auto [suffix, offset] : {std::pair<const char*, std::uint32_t>{"_app.bin", instruction_offset.value.get()},
                                {"_data.bin", data_offset.value.get()}}) {
    std::string path = device::confined("/root/bin/" + name + suffix, "/root/bin");
    if (!path.empty()) loadFile(offset, path, kImageBytes);
  }
}

void PRU::pause(std::uint32_t ms) { xtime::sleep_ms(ms); }

// Writes the value, and if the core has not settled tries up to 20 more times with a 10 ms pause
// each, so a core that doesn't answer costs about 200 ms. A core that settles at once costs no
// pause.
bool PRU::drive(std::uint32_t value, bool running) {
  writeControlRegister(CONTROL, value);
  // A core not mapped never runs, so it counts as stopped, never as started.
  auto settled = [&] { return running ? isMapped() && isRunning() : !isMapped() || !isRunning(); };
  if (settled()) return true;
  for (int attempt = 0; attempt < 20; ++attempt) {
    writeControlRegister(CONTROL, value);
    pause(10);
    if (settled()) return true;
  }
  return false;
}

// The value 0x0A has bit 1 set, which onEvaluate reads as enabled; stop writes 0x0C, which leaves
// it clear. A failure is logged but not reported to the caller.
void PRU::start() {
  std::string name;
  if (!firmwareName(name)) return;
  if (!drive(0x0A, true)) LOG("Error: PRU ", core.value.get(), " ", getPath(), " start running failed");
}

void PRU::stop() {
  if (!drive(0x0C, false)) LOG("Error: PRU ", core.value.get(), " ", getPath(), " stop running failed");
}

void PRU::onEvaluate() {
  program_counter.value.set(programCounter());
  stall_counter.value.set(stallCount());
  std::uint32_t control = readControlRegister(CONTROL);
  const char* text = "stopped";
  const char* colour = "red";
  // The first match wins, so the order matters. A control value of 0x800A has bits 1 and 15 set
  // and shows "running"; 0x800E has bit 2 as well and shows "sleeping". An enabled core with none
  // of the later bits set stays "stopped".
  if (!isMapped() || (control & 0x2) == 0) {
    text = "disabled";
  } else if (control & 0x4) {
    text = "sleeping";
  } else if (control & 0x100) {
    text = "single_step";
    colour = "orange";
  } else if (control & kRunState) {
    text = "running";
    colour = "green";
  }
  state.value.set(text);
  state.color.set(colour);
}

void PRU::onInitialized() {
  std::string name;
  if (!firmwareName(name)) return;
  // The host path: the watcher follows it on the host.
  std::string path = device::confined("/root/bin/" + name + "_app.bin", "/root/bin");
  if (path.empty()) return;
  // Only the _app.bin image is watched: a new _data.bin on its own starts no programming. The path
  // is settled here, so a later change of install does not move the watch.
  watchFile(path, kImageEvents, [this](std::uint32_t) { onImageChanged(); });
}

void PRU::onImageChanged() {
  // While an installation replaces files, or when the application is not running, the change is
  // ignored.
  if (Application::isInstalling() || !Application::isRunning()) return;
  // Gives a file that is still being written time to be completed before it is loaded.
  xtime::sleep_ms(300);
  // Programming takes both cores through stop, load and start together, so it belongs to the
  // parent. Under a parent of another type nothing happens.
  if (auto* subsystem = dynamic_cast<PRUICSS*>(getParent())) subsystem->program();
}
