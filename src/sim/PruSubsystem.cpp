#include "sim/PruSubsystem.h"

#include <cstring>
#include <limits>

#include "sim/Machine.h"
#include "sim/PruContract.h"

namespace sim {

namespace {

// A 200 MHz core: one cycle is 5 ns.
constexpr std::uint64_t kCycleNs = 5;

class IdleFirmware : public FirmwareModel {
 public:
  void tick(std::uint64_t) override {}
  std::uint64_t idleUntilNs(std::uint64_t) const override { return std::numeric_limits<std::uint64_t>::max(); }
};

// The minimal firmware: fills its core's cycle words with one time slice per
// millisecond and does nothing else. A tick that comes late records the
// slices it missed, so the clock need not wake for each.
class MinimalFirmware : public FirmwareModel {
 public:
  void start(const FirmwareSite& site) override {
    core_ = site.core;
    shared_ = site.machine ? site.machine->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
    since_slice_ns_ = 0;
  }
  void tick(std::uint64_t dt_ns) override {
    if (!shared_) return;
    since_slice_ns_ += dt_ns;
    for (; since_slice_ns_ >= kSliceNs; since_slice_ns_ -= kSliceNs) {
      // A time slice of about 10 us, a little longer every tenth one.
      CycleWords(shared_, core_).record(2000 + (++slices_ % 10 == 0 ? 400 : 0) + 100 * core_);
    }
  }
  // Nothing is due at a given time.
  std::uint64_t idleUntilNs(std::uint64_t) const override { return std::numeric_limits<std::uint64_t>::max(); }

 protected:
  unsigned core_ = 0;
  std::uint8_t* shared_ = nullptr;

 private:
  static constexpr std::uint64_t kSliceNs = 1000000;
  std::uint64_t since_slice_ns_ = 0;
  std::uint64_t slices_ = 0;
};

// The minimal firmware that also says hello once a second through the log ring.
class HelloFirmware : public MinimalFirmware {
 public:
  void start(const FirmwareSite& site) override {
    MinimalFirmware::start(site);
    since_log_ns_ = 0;
    count_ = 0;
  }
  void tick(std::uint64_t dt_ns) override {
    MinimalFirmware::tick(dt_ns);
    if (!shared_) return;
    since_log_ns_ += dt_ns;
    if (since_log_ns_ < kLogNs) return;
    since_log_ns_ -= kLogNs;
    LogRingWriter(shared_).write(static_cast<std::uint16_t>(core_), 42, "hello.c", "hello " + std::to_string(++count_));
  }
  // Only the greeting is due at its time.
  std::uint64_t idleUntilNs(std::uint64_t now_ns) const override {
    return now_ns + (since_log_ns_ < kLogNs ? kLogNs - since_log_ns_ : 0);
  }

 private:
  static constexpr std::uint64_t kLogNs = 1000000000;
  std::uint64_t since_log_ns_ = 0;
  unsigned count_ = 0;
};

FirmwareRegistration<IdleFirmware> idle_firmware_registration("idle");
FirmwareRegistration<HelloFirmware> hello_firmware_registration("hello");

// The images whose firmware shares no block of its own with the program.
const bool minimal_firmware_registered = [] {
  for (const char* image :
       {"zek5_pru0", "vz5_pru0", "zek8_pru1_0", "zek8_pru1_1", "zek8_pru2_0", "zek8_pru2_1",
        "nj5_pru1", "sw910_pru1"})
    register_minimal_firmware(image);
  return true;
}();

}  // namespace

void register_minimal_firmware(const std::string& image) {
  FirmwareRegistry::add(image, [] { return std::make_shared<MinimalFirmware>(); });
}

void PruSubsystem::reset(RegisterBlock& block) {
  // Both cores halted, the OCP master port in standby.
  for (std::uint32_t control : kControl) block.write(control, 0x1);
  block.write(kSyscfg, 0x10 | kSubMwait);
}

void PruSubsystem::read(RegisterBlock& block, std::uint32_t offset, unsigned) {
  for (unsigned core = 0; core < 2; ++core) {
    std::uint32_t control = kControl[core];
    if (offset < control + kStatus || offset > control + kStall + 3) continue;
    if ((block.read(control) & kRunState) == 0) return;
    std::uint64_t cycles = (machine_.nowNs() - started_ns_[core]) / kCycleNs;
    block.write(control + kStatus, static_cast<std::uint32_t>(cycles / 3) & 0x1FFF);
    block.write(control + kCycle, static_cast<std::uint32_t>(cycles));
    block.write(control + kStall, static_cast<std::uint32_t>(cycles / 50));
    return;
  }
}

void PruSubsystem::stored(RegisterBlock& block, const RegisterStore& store) {
  if (store.width != 4) return;
  if (store.offset == kSyscfg) {
    bool wait = store.value == 16 ? true : store.value == 5 ? false : (store.old_word & kSubMwait) != 0;
    if (mwait_fault_ == MwaitFault::stuck_low) wait = false;
    if (mwait_fault_ == MwaitFault::stuck_high) wait = true;
    block.write(kSyscfg, (store.value & ~kSubMwait) | (wait ? kSubMwait : 0));
    return;
  }
  for (unsigned core = 0; core < 2; ++core) {
    if (store.offset != kControl[core]) continue;
    if (store.value == 0x0A) {
      startCore(block, core);
    } else if (store.value == 0x0C) {
      stopCore(core);
    }
    return;
  }
}

void PruSubsystem::startCore(RegisterBlock& block, unsigned core) {
  stopCore(core);
  ++starts_[core];
  std::uint32_t control = kControl[core];
  block.write(control + kStatus, 0);
  block.write(control + kCycle, 0);
  block.write(control + kStall, 0);
  started_ns_[core] = machine_.nowNs();
  if (never_runs_[core]) return;
  block.write(control, 0x0A | kRunState);

  const std::uint8_t* image = block.data() + kInstructionRam[core];
  names_[core].clear();
  if (std::memcmp(image, kImageMagic, 4) == 0) {
    const char* name = reinterpret_cast<const char*>(image + 4);
    names_[core].assign(name, strnlen(name, kImageNameLength));
  }
  firmware_[core] = names_[core].empty() ? nullptr : FirmwareRegistry::make(names_[core]);
  if (firmware_[core]) machine_.startFirmware(firmware_[core], {&machine_, base_, core});
}

void PruSubsystem::stopCore(unsigned core) {
  if (firmware_[core]) machine_.stopFirmware(firmware_[core]);
  firmware_[core].reset();
}

std::string PruSubsystem::firmwareName(unsigned core) const { return names_[core & 1]; }

bool PruSubsystem::firmwareRunning(unsigned core) const { return firmware_[core & 1] != nullptr; }

std::string PruSubsystem::stubImage(const std::string& name) {
  std::string image(kImageMagic, 4);
  image += name.substr(0, kImageNameLength - 1);
  image.resize(4 + kImageNameLength, '\0');
  return image;
}

}  // namespace sim
